#include "programa/credits/credit_files.hpp"

#include "programa/convert/conversion_run.hpp"

namespace kuva::credits {
namespace {

using convert::ConversionRun;

constexpr Section kNewChart{
    .routine = "FMVTA01",
    .record_length = sizeof(ChartAccountRecord),
    .extra_areas = {sizeof(ChartKeyArea), sizeof(ChartShortKeyArea)},
    .open_mode = kReadOnlyMode,
};

}  // namespace

Outcome read_new_chart_account(ConversionRun& run, Area record) {
  auto& named = as<NamedAccountRecord>(record);
  convert::ModuleFile& chart = run.module_file(kNewChart);
  auto& entry = as<ChartAccountRecord>(chart.record());
  entry.entity_code = run.common().entity_code;
  entry.chart_account = named.account;
  entry.account_name = named.account.view();  // stands in if the new chart lacks the account

  const Status status = chart.send(Operation::get_equal);
  if (status != Status::ok && !is_absent(status)) {
    return run.end_early(chart.routine_id(), Operation::get_equal, status);
  }
  named.account_name = entry.account_name.view();
  return Outcome::go_on;
}

}  // namespace kuva::credits
