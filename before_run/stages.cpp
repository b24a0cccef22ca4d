// The two stages of a chain or a swap: stage 1 sends each old account whose new account is still
// waiting to move to a temporary account, and stage 2 takes it on from there.
#include <iostream>
#include <set>

#include "before_run/before_run.hpp"
#include "before_run/module_files.hpp"
#include "host/installation.hpp"

namespace kuva::before_run {
namespace {

constexpr std::size_t kEntity = EntityCode::size();
constexpr std::size_t kAccount = AccountNumber::size();

// "TEMP000003" and spaces: the account of the third equivalence on its way.
std::string temporary_account(std::size_t row) {
  std::string number = std::to_string(row);
  std::string account =
      "TEMP" + std::string(6 - std::min<std::size_t>(6, number.size()), '0') + number;
  account.resize(kAccount, ' ');
  return account;
}

}  // namespace

void make_stages(host::Host& host, const std::string& root, const std::string& stage_1,
                 const std::string& stage_2) {
  if (stage_1 == stage_2) throw host::BadInput("the two stages need two names");
  const Equivalences equivalences{host, root};
  const std::string& records = equivalences.records();
  constexpr std::size_t kLength = sizeof(EquivalenceRecord);

  std::set<std::string> moving;
  for (std::size_t at = 0; at < records.size(); at += kLength) {
    const std::string_view record{records.data() + at, kLength};
    // Stages made from a stage's table would leave its accounts on their temporary ones.
    if (record.substr(kEntity, kAccount).starts_with("TEMP") ||
        record.substr(kEntity + kAccount, kAccount).starts_with("TEMP")) {
      throw host::BadInput(
          "FMVTA130 holds a stage's table, with an account that begins with TEMP: put your "
          "equivalences back with 'kuva-host load ROOT FMVTA130 FILE --replace' first");
    }
    if (record.substr(kEntity, kAccount) != record.substr(kEntity + kAccount, kAccount)) {
      moving.emplace(record.substr(0, kEntity + kAccount));
    }
  }
  std::string first;
  std::string second;
  std::set<std::string> entities_of_second;
  for (std::size_t at = 0; at < records.size(); at += kLength) {
    const std::string_view record{records.data() + at, kLength};
    const std::string_view entity = record.substr(0, kEntity);
    const std::string_view new_account = record.substr(kEntity + kAccount, kAccount);
    if (!moving.contains(std::string{entity}.append(new_account))) {
      first += record;
      continue;
    }
    const std::string temporary = temporary_account(at / kLength + 1);
    const std::string_view rest = record.substr(kEntity + 2 * kAccount);
    first.append(record.substr(0, kEntity + kAccount)).append(temporary).append(rest);
    second.append(entity).append(temporary).append(new_account).append(rest);
    entities_of_second.emplace(entity);
  }
  if (second.empty()) {
    throw host::BadInput("stage 2 would be empty: there is no chain or swap");
  }
  write_whole(stage_1, first);
  write_whole(stage_2, second);
  // Stage 2 is called only for these: call refuses an entity without equivalences.
  std::cout << stage_2 << " holds the entities";
  for (const std::string& entity : entities_of_second) std::cout << ' ' << entity;
  std::cout << '\n';
}

}  // namespace kuva::before_run
