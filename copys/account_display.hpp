#pragma once

#include <string_view>

#include "copys/suite.hpp"

namespace kuva {

using AccountDisplayForm = Text<35>;

// The arguments of the suite's account editor. Only the suite knows what the spare areas mean.
class AccountDisplayCall {
 public:
  AccountDisplayCall(Suite& suite, std::string_view last_area)
      : suite_(suite), last_area_(last_area) {}

  const AccountDisplayForm& format_account(const AccountNumber& account) {
    account_in_ = account;
    display_option_ = "01";
    routine_(suite_.common(), account_in_, display_out_, spare_100_, spare_3_, spare_4_, spare_40_,
             display_option_, last_area_);
    return display_out_;
  }

 private:
  Suite& suite_;
  Routine routine_{routine_name::kAccountDisplay};
  Text<35> account_in_;
  AccountDisplayForm display_out_;
  Text<100> spare_100_;
  Text<3> spare_3_;
  Text<4> spare_4_;
  Text<40> spare_40_;
  Text<2> display_option_;
  Text<2> last_area_;
};

}  // namespace kuva
