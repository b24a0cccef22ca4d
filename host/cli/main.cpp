// kuva-host: stands in for the suite's calling programs.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>

#include "before_run/before_run.hpp"
#include "host/cli/call.hpp"
#include "host/installation.hpp"

namespace kuva::host {
namespace {

namespace fs = std::filesystem;

constexpr int kFailure = 1;
constexpr int kBadInput = 2;

// The chart's access programs mirror each insert into a cache copy beside the file, but a
// replace deletes through the store, which the copy never sees: it would keep the old records, and
// serve them in cache mode. So the copy goes first, by the user's hand.
void refuse_beside_cache_copy(Host& host, const std::string& root, std::string_view name) {
  const KnownFile* known = find_known_file(name);
  if (known == nullptr || !known->has_cache_copy) return;
  const fs::path copy = dump_path(host, name).replace_extension(".ACT");
  std::string there;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path path = copy.string() + suffix;
    std::error_code unknown;
    if (fs::symlink_status(path, unknown).type() != fs::file_type::not_found) {
      there += " " + (fs::path{root} / path.lexically_relative(host.drives.root())).string();
    }
  }
  if (!there.empty()) {
    throw BadInput("the cache copy of " + std::string{name} +
                   " would keep its old records: remove" + there + " first; nothing was changed");
  }
}

// `replace`: the input's records take the place of all the file's, in one commit of the file.
void load(Host& host, const std::string& root, const std::string& routine, const std::string& file,
          bool replace) {
  Loader loader{host, routine};
  if (replace) refuse_beside_cache_copy(host, root, loader.name());
  std::error_code unusable;
  const std::uintmax_t size = fs::file_size(file, unusable);
  std::ifstream in;
  if (!unusable) in.open(file, std::ios::binary);
  if (!in.is_open()) throw BadInput("cannot read the file " + file);
  if (size % loader.record_length() != 0) {
    throw BadInput(file + " has " + std::to_string(size) + " bytes, not a multiple of the " +
                   "record length " + std::to_string(loader.record_length()));
  }
  // An empty input would leave the file empty, which is never what a replace is for.
  if (size == 0 && replace) throw BadInput(file + " is empty, so nothing was changed");
  if (size == 0) std::cerr << "kuva-host: " << file << " is empty, so nothing was loaded\n";

  const auto insert = [&] {
    std::string record(loader.record_length(), ' ');
    for (std::uintmax_t left = size / record.size(); left > 0; --left) {
      if (!in.read(record.data(), static_cast<std::streamsize>(record.size()))) {
        throw std::runtime_error("cannot read " + file + " to its end");
      }
      loader.insert(record);
    }
  };
  if (replace) {
    replace_records(host, loader, insert);
  } else {
    insert();
  }
}

// A file that is not there is no failure, but a loop over files must not pass it over in silence.
void dump_to_output(Host& host, const std::string& root, const std::string& name) {
  if (dump(host, name, [](std::string_view record) { std::cout << record; })) return;
  const fs::path inside = dump_path(host, name).lexically_relative(host.drives.root());
  throw BadInput(name + " is not there: " + (fs::path{root} / inside).string());
}

int refuse(std::string reason) {
  std::ranges::replace_if(reason, is_control, ' ');  // it may quote the input, and is one line
  std::cerr << "kuva-host: " << reason << '\n';
  return kBadInput;
}

// `bundles`: whether its writes may be committed in bundles, as a run's are.
int run_command(const std::string& root, bool needs_installation, bool bundles,
                const std::function<void(Host&)>& command) {
  if (root.empty()) return refuse("ROOT is empty");
  Host& host = start_host(root);
  if (needs_installation && !is_installed(host)) {
    return refuse(root + " holds no installation; make one with 'kuva-host init'");
  }
  if (bundles) host.bundle_writes();
  try {
    command(host);
  } catch (const BadInput& error) {
    return refuse(error.what());
  } catch (const std::exception& error) {
    host.runtime.complain(error.what());
  }
  host.finish();
  if (!std::cout.flush()) host.runtime.complain("cannot write to standard output");
  return host.runtime.failed() ? kFailure : 0;
}

int run(int argc, char** argv) {
  CLI::App app{"Runs the chart-of-accounts library on a stand-in for the KUVA suite.", "kuva-host"};
  app.require_subcommand(0, 1);
  const std::string exit_statuses =
      "Exit status: 0 success; 1 a failure, so the work may be incomplete;\n"
      "2 bad input, and nothing changed.";
  app.footer(exit_statuses);
  std::string root;
  std::string name;
  std::string file;
  CallRequest request;
  const auto add_command = [&](const char* command, const char* description) {
    CLI::App* added = app.add_subcommand(command, description);
    added->add_option("ROOT", root, "The installation's folder")->required();
    added->footer(exit_statuses);
    return added;
  };

  CLI::App* init = add_command("init", "Make an installation");
  CLI::App* loading = add_command("load", "Insert records through a file's routine");
  loading->add_option("ROUTINE", name, "For example FMVTA130 or FLDGA02")->required();
  loading->add_option("FILE", file, "Fixed-length records, back to back")->required();
  bool replace = false;
  loading->add_flag("--replace", replace,
                    "Put them in place of all the file's records, in one commit: the input must "
                    "not be empty, and a refused record changes nothing");
  CLI::App* dumping = add_command("dump", "Write a file's records to standard output");
  dumping
      ->add_option("NAME", name, "A routine, AUDIT, RUNLOG, TEMPORAL, SRVWA01, SRVWA03, or a path")
      ->required();
  CLI::App* call = add_command("call", "Run a conversion or the book");
  call->add_option("PROGRAM", request.program, "FMVTR86 to 98, FMVTR101 to 103, or FMVTT175A")
      ->required();
  call->add_option("FIELDS", request.fields,
                   "entity_code=0001 (4 characters), then any other field=value");
  call->add_option("--work-file", request.work_file,
                   "A suite name inside ROOT, in single quotes: 'C:\\KUVA\\W0001'. Default: " +
                       std::string{kWorkFilePath});
  call->footer("Fields of the common area:" + field_names() + "\n\n" + exit_statuses);
  CLI::App* meet = add_command("meet", "Before a run, list the records that would meet on one key");
  CLI::App* unmatched = add_command(
      "unmatched", "Before a run, list the accounts that it finds without an equivalent");
  before_run::SumRequest sum_request;
  CLI::App* sum = add_command("sum", "Sum the records of a wanted merge, in one commit");
  sum->add_option("FILE", sum_request.file, "A re-keyed module file, such as FLDGA21")->required();
  sum->add_option("--amounts", sum_request.amounts,
                  "Each amount: start:length, counted from 1, and :signed if its last character "
                  "carries the sign; or none")
      ->required();
  sum->add_option("--entities", sum_request.entities, "The entities that you will convert")
      ->required();
  std::string stage_1;
  std::string stage_2;
  CLI::App* stages = add_command("stages", "Write the two tables of a chain or a swap");
  stages->add_option("STAGE1", stage_1, "The file for stage 1's table")->required();
  stages->add_option("STAGE2", stage_2, "The file for stage 2's table")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return error.get_exit_code() == 0 ? app.exit(error)
                                      : refuse(std::string{error.what()} + "; see --help");
  }
  if (app.get_subcommands().empty()) return refuse("a command is required; see --help");

  // A sum and a replace are each one commit of their file.
  return run_command(root, !init->parsed(), !sum->parsed() && !replace, [&](Host& host) {
    if (init->parsed()) install(host);
    if (loading->parsed()) load(host, root, name, file, replace);
    if (dumping->parsed()) dump_to_output(host, root, name);
    if (call->parsed()) call_program(host, request);
    if (meet->parsed()) before_run::list_meetings(host, root);
    if (unmatched->parsed()) before_run::list_unmatched(host, root);
    if (sum->parsed()) before_run::sum(host, root, sum_request);
    if (stages->parsed()) before_run::make_stages(host, root, stage_1, stage_2);
  });
}

}  // namespace
}  // namespace kuva::host

int main(int argc, char** argv) {
  // A write past the file-size limit must fail like any other, not kill the run.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return kuva::host::run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "kuva-host: " << error.what() << '\n';
    return kuva::host::kFailure;
  }
}
