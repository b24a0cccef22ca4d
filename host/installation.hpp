// What the suite's own programs would do around the library: make an installation, put records in
// and take them out, and prepare a call. kuva-host, the demo and the tests all build on this.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "copys/common_area.hpp"
#include "host/host.hpp"
#include "host/suite/file_table.hpp"

namespace kuva::host {

// The request was wrong, and nothing has changed. Any other exception is a failure.
struct BadInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where a suite path is. One that would leave the installation is bad input.
std::filesystem::path resolve(const Host& host, std::string_view name);

bool is_installed(const Host& host);
void install(Host& host);

// Everything but the entity has a usable value.
std::unique_ptr<CommonArea> default_common_area();

// Inserts records through a file's routine.
class Loader {
 public:
  Loader(Host& host, std::string_view routine);

  std::string_view name() const { return file_.name; }
  std::size_t record_length() const { return record_.size(); }
  // Throws, with the record's number and status, if the routine refuses it.
  void insert(std::string_view record);

 private:
  const KnownFile& file_;
  KuvaRoutine& routine_;
  std::unique_ptr<CommonArea> common_ = default_common_area();
  std::string record_;
  std::size_t count_ = 0;
};

// Every record of the loader's file gives way to those that `insert` puts in through it, in one
// commit of the file, with every other writer kept out from the start. A file that is not there is
// made, as a load makes it. A refused record (bad input) or a failure stores nothing, and throws.
void replace_records(Host& host, Loader& loader, const std::function<void()>& insert);

// `name` is a routine, AUDIT, RUNLOG, TEMPORAL, SRVWA01, SRVWA03 or the path of a keyed file.
// False, with nothing read, if the file is not there.
bool dump(Host& host, std::string_view name, const std::function<void(std::string_view)>& visit);
// Where dump looks for `name`.
std::filesystem::path dump_path(Host& host, std::string_view name);

// Whether the file of `name`, a routine whose first key begins with the entity, holds a record of
// the entity; nothing if the file is not there. It reads as dump does, not through the library's
// program, which would write a line in the run log.
std::optional<bool> holds_entity(Host& host, const std::string& name, const EntityCode& entity);
// Whether FMVTA130 holds an equivalence of the entity.
bool has_equivalences(Host& host, const EntityCode& entity);

// Makes an empty work file, and keeps other processes from using it until this host ends.
void make_work_file(Host& host, std::string_view name);

}  // namespace kuva::host
