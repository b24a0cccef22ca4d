// The demo's data: a small credit union that is about to move to a new chart of accounts.
#pragma once

#include <string_view>

#include "host/host.hpp"

namespace kuva::demo {

inline constexpr std::string_view kCompanyName = "COOPERATIVA DE AHORRO Y CREDITO VALLE ALTO";
// It has records in every module file.
inline constexpr std::string_view kCreditUnion = "0001";
// Its foundation has the same chart, and only agencies.
inline constexpr std::string_view kFoundation = "0002";

// Loads the new chart, the equivalences, and module records that hold the old accounts.
void load_credit_union(host::Host& host);

}  // namespace kuva::demo
