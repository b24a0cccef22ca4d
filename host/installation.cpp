/*
 * Makes an installation below the host's root, and gives the other host code its ways into the
 * files there. install() creates the folders, the audit file and the catalogue under a mark that
 * is removed once the writes are stored. Names pass through resolve(), or path_to_dump() where a
 * routine's name is allowed too, so that they end up as paths inside the installation. Loader
 * inserts records through a file's routine, whereas dump() and holds_entity() read through a
 * cursor on the store. Bad requests throw BadInput; other failed statuses become runtime errors
 * through require().
 */
#include "host/installation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "copys/access_protocol.hpp"
#include "host/storage/cursor.hpp"
#include "host/suite/routines.hpp"
#include "platform/suite_routines.hpp"

namespace kuva::host {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolders[] = {R"(C:\KUVA\CONTABIL)", R"(C:\KUVA\DATOS)",
                                    R"(C:\KUVA\SISTEMAS\TEMP)", R"(C:\KUVA\SPOOL)",
                                    R"(C:\KUVA\TEXTOS)"};

// The action opens the message, so callers word it as a failure, such as "cannot read X". The cast
// makes the status print as a number.
void require(Status status, const std::string& action) {
  if (status == Status::ok) return;
  throw std::runtime_error(action + ": status " + std::to_string(static_cast<unsigned>(status)) +
                           " (" + meaning_of(status) + ")");
}

// Replaces a file that is already there, which both a repeated init and make_work_file count on.
// Callers must have settled that the old file may go.
void create(Host& host, std::string_view name, const Layout& layout) {
  require(host.store.create(resolve(host, name), layout, true),
          "cannot create " + std::string{name});
}

// Spool files are known to the table but cannot be loaded, so they get the same answer as an
// unknown name.
const KnownFile& loadable_file(std::string_view routine) {
  const KnownFile* file = find_known_file(routine);
  if (file == nullptr || file->owner == Owner::spool) {
    throw BadInput("unknown routine '" + std::string{routine} + "'");
  }
  return *file;
}

// The library's access programs take exactly their own key areas; the host's routines, any.
std::size_t key_area_count(std::string_view routine) {
  if (routine == "FMVTA01") return 2;
  return routine == "FMVTA19" || routine == "FMVTA130" ? 1 : 0;
}

Status call_routine(KuvaRoutine& routine, CommonArea& common, Operation operation, Area record,
                    std::size_t key_areas) {
  OperationCode code = code_of(operation);
  StatusCode status;
  KeyNumber key_number{"0000"};
  OpenMode mode{kUpdateMode};
  // One area serves for all the key arguments, since the same pointer is passed key_areas times.
  // It has to be as long as the longest key that a routine may write there.
  ChartKeyArea longest_key_area;
  // The order is the calling convention: common area, operation, record, key areas, status, key
  // number, mode. For FMVTA01, with two key areas, that makes eight pointers; for a routine of the
  // host, six.
  std::vector<void*> arguments{&common, &code, record.data()};
  arguments.insert(arguments.end(), key_areas, &longest_key_area);
  arguments.insert(arguments.end(), {&status, &key_number, &mode});
  routine.body(arguments);
  return status_of(status);
}

// The library asks the catalogue where its files are, so the same answer holds here.
std::string catalogued_path(Host& host, const KnownFile& file) {
  // These paths are fixed. This also covers the catalogue itself, if the suite owns it, which
  // could not be looked up in itself.
  if (file.owner == Owner::suite || file.owner == Owner::module) return file.path();
  CatalogueEntry entry = file.catalogue_entry();
  const Status status =
      call_routine(host.runtime.find(routine_name::kCatalogue), *default_common_area(),
                   Operation::get_equal, bytes_of(entry), 0);
  // A file without a catalogue record is no error, because the entry was filled from the known
  // file before the call.
  if (status != Status::key_not_found) require(status, "cannot read the catalogue");
  return std::string{trimmed(entry.file_path)};
}

// Whether the installation needs that path for something, whether or not it exists yet.
bool is_reserved(const Host& host, const fs::path& path) {
  return path == resolve(host, kAuditPath) || path == resolve(host, kRunLogPath) ||
         std::ranges::any_of(known_files(), [&](const KnownFile& file) {
           // Not const, because the second comparison changes it in place to the path of the cache
           // copy. The comparison with the file's own path must therefore stay first.
           fs::path own = resolve(host, file.path());
           return path == own || path == own.replace_extension(".ACT");
         });
}

// Expects a name in capitals. The special names are tried first, then the routines, and what is
// left is taken as a path.
fs::path path_to_dump(Host& host, const std::string& name) {
  if (name == "AUDIT") return resolve(host, kAuditPath);
  if (name == "TEMPORAL") return resolve(host, kWorkFilePath);
  // SRVWA02 is only the pattern of the reports' line files.
  if (const KnownFile* file = find_known_file(name); file != nullptr && name != "SRVWA02") {
    return resolve(host, catalogued_path(host, *file));
  }
  fs::path path = resolve(host, name);
  // A reserved path or the default work file is accepted even when it does not exist. The caller
  // can then say that the file is not there, instead of calling the name wrong.
  if (fs::is_regular_file(path) || is_reserved(host, path) ||
      path == resolve(host, kWorkFilePath)) {
    return path;
  }
  throw BadInput("'" + name + "' is neither a routine nor a file of the installation");
}

// False if the file is not there.
bool open_to_read(Host& host, const std::string& capitals, SharedFile& file) {
  // Just the missing file is reported by the return value; any other bad status throws, so that a
  // damaged file is not taken for an absent one.
  const Status status = host.store.open(path_to_dump(host, capitals), file);
  if (status == Status::file_not_found) return false;
  require(status, "cannot read " + capitals);
  return true;
}

// The first record each time, so that no erase leaves the cursor between records.
void erase_every_record(Host& host, const SharedFile& file, const std::string& name) {
  Cursor cursor{host.store, file};
  Status got = cursor.get(Operation::get_first, 0, nullptr);
  for (; got == Status::ok; got = cursor.get(Operation::get_first, 0, nullptr)) {
    require(cursor.erase(), "cannot delete a record of " + name);
  }
  // Running out of records is the expected end of the loop, as each pass removes the first one.
  if (got != Status::end_of_file) require(got, "cannot read " + name);
}

// A file that cannot be read is not known to be anything else.
bool is_work_file(const fs::path& path) {
  try {
    return Store::is_work_file(KeyedFile{path}.layout());
  } catch (const StoreError& error) {
    // A failure to read says nothing about what the file is, so it goes on to the caller. The
    // other causes mean no, and the file is then left alone.
    if (error.cause == StoreError::Cause::failure) throw;
    return false;
  }
}

fs::path catalogue_path(const Host& host) {
  return resolve(host, find_known_file(routine_name::kCatalogue)->path());
}

fs::path unfinished_mark(const Host& host) { return host.drives.root() / kUnfinishedMark; }

// An installation that has lost its catalogue still holds somebody's data.
void refuse_if_completed(const Host& host) {
  // The mark makes the difference: files with it are the remains of an unfinished init, which may
  // be made again, and files without it are refused.
  const bool has_files =
      path_exists(catalogue_path(host)) || path_exists(resolve(host, kAuditPath));
  if (has_files && !path_exists(unfinished_mark(host))) {
    throw BadInput(host.drives.root().string() + " already holds an installation");
  }
}

// Takes ROOT for this init, and marks it as unfinished.
void begin_install(Host& host) {
  // The first check comes before the folder is created, so a refused init changes nothing. The
  // claim then keeps other inits out while the check is repeated and the mark is made.
  const fs::path& root = host.drives.root();
  refuse_if_completed(host);
  if (path_exists(root) && !fs::is_directory(root))
    throw BadInput(root.string() + " is not a folder");

  fs::create_directories(root);
  const fs::path mark = unfinished_mark(host);
  if (!host.store.claim(mark)) throw BadInput("another init is making " + root.string());
  refuse_if_completed(host);  // another init may have finished meanwhile
  // Without O_EXCL, the mark of an earlier unfinished init is accepted and used again. O_NOFOLLOW
  // makes the open fail if the last step of the path is a symbolic link.
  const Descriptor made{open(mark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (!made) throw std::runtime_error("cannot create " + mark.string() + ": " + refusal_reason());
}

}  // namespace

// The test needs a third character, so a bare C: passes it and is left to the drives to judge.
fs::path resolve(const Host& host, std::string_view name) {
  // The shell drops the backslashes of a name typed without quotes: C:KUVAW0001.
  if (name.size() > 2 && name[1] == ':' && name[2] != '\\' && name[2] != '/') {
    throw BadInput("'" + std::string{name} + "' has no backslash after its drive; " +
                   R"(put a suite name in single quotes, such as 'C:\KUVA\W0001')");
  }
  auto path = host.drives.resolve(name);
  if (!path) throw BadInput("'" + std::string{name} + "' is not a path inside the installation");
  return *path;
}

// A catalogue alone is not enough: it is created early in install(), long before the last writes
// are stored.
bool is_installed(const Host& host) {
  return path_exists(catalogue_path(host)) && !path_exists(unfinished_mark(host));
}

// The order matters. The mark comes first and goes last, the folders precede the files in them,
// and the catalogue file must exist before the Loader inserts into it.
void install(Host& host) {
  begin_install(host);
  for (const char* folder : kFolders) {
    const fs::path path = resolve(host, folder);
    if (!host.drives.make_folder(path, true)) {
      throw std::runtime_error("cannot make " + path.string() + ": " + refusal_reason());
    }
  }
  create(host, kAuditPath,
         Layout::with_one_key(sizeof(AuditRecord), {1, kAuditKeyLength}, Duplicates::no));

  // Each create replaces what an unfinished init has left.
  const KnownFile& catalogue_file = *find_known_file(routine_name::kCatalogue);
  create(host, catalogue_file.path(), catalogue_file.layout());
  Loader catalogue{host, routine_name::kCatalogue};
  for (const KnownFile& file : known_files()) {
    // Suite files get no catalogue entry, and catalogued_path() does not look for one.
    if (file.owner == Owner::suite) continue;
    CatalogueEntry entry = file.catalogue_entry();
    catalogue.insert(view(bytes_of(entry)));
    // The library's creator has no keys for this one.
    if (file.name == "FMVTA900") create(host, file.path(), file.layout());
  }
  // A failed write back leaves the installation unfinished: its last writes may not be there.
  if (host.finish()) fs::remove(unfinished_mark(host));
}

std::unique_ptr<CommonArea> default_common_area() {
  auto common = std::make_unique<CommonArea>();
  // The clock is read once, so that process_date and the date within run_stamp agree even around
  // midnight.
  const Moment moment = now();
  common->process_date = moment.date;
  common->data_mode = "1";
  common->identifier_1.set(static_cast<std::uint64_t>(getpid()));
  common->identifier_2.set(0);
  common->company_name = "KUVA";
  common->option_title = "NUEVO PLAN GENERAL DE CUENTAS";
  common->data_drive = "C";
  common->narrow_width_limit.set(132);
  common->narrow_print_setting.set(1);
  common->wide_print_setting.set(2);
  // A copy of the value at this moment: a later change to narrow_print_setting does not reach
  // print_setting.
  common->print_setting = common->narrow_print_setting;
  common->lines_per_page.set(60);
  common->narrow_lines_per_page = common->wide_lines_per_page = common->lines_per_page;
  common->current_program = "kuva-host";
  common->local_currency_name = "MONEDA NACIONAL";
  common->audit_switch = "1";
  common->error_flag = "0";
  common->audit_file_path = kAuditPath;
  common->audit_data_length.set(sizeof(AuditRecord));
  common->lock_retry_limit.set(10);
  common->run_stamp = std::string{moment.date.view()}.append(moment.time.view()).append("00");
  return common;
}

// An unknown routine throws in loadable_file. The record buffer has the file's record length and
// is used again for each insert.
Loader::Loader(Host& host, std::string_view routine)
    : file_(loadable_file(routine)),
      routine_(host.runtime.find(routine)),
      record_(file_.record_length, ' ') {}

void Loader::insert(std::string_view record) {
  put(record_, record);
  // Records of the library's files begin with the entity code, so the record itself supplies it.
  // For other owners it is blanked, so no earlier code stays behind.
  common_->entity_code = file_.owner == Owner::library ? record : "";  // for the run log
  // Counted before the call, so the message numbers records from 1: if the third is refused, it
  // says record 3.
  ++count_;
  const Status status =
      call_routine(routine_, *common_, Operation::insert, record_, key_area_count(file_.name));
  if (status != Status::ok) {
    require(status, std::string{file_.name} + " refused record " + std::to_string(count_));
  }
}

// Erasing and inserting happen within one commit, so an exception from either leaves the old
// records in place. The insert function must write through the given loader's file for this to
// hold.
void replace_records(Host& host, Loader& loader, const std::function<void()>& insert) {
  const std::string name{loader.name()};
  const Status status = host.store.write_in_one_commit([&] {
    try {
      SharedFile file;
      const Status opened = host.store.open(path_to_dump(host, name), file);
      if (opened == Status::ok) {
        // A file that does not exist yet has nothing to erase, and the insert goes ahead.
        erase_every_record(host, file, name);
      } else if (opened != Status::file_not_found) {
        require(opened, "cannot read " + name);
      }
      insert();
    } catch (const std::exception& error) {
      // A failure of the store has been told; anything else is the input's.
      const std::string what = error.what();
      // The two exception types lead to different exit statuses in the command line: 1 for a
      // failure, 2 for bad input.
      if (host.runtime.failed()) throw std::runtime_error(what + "; the file is as it was");
      throw BadInput(what + "; nothing was changed");
    }
    return Status::ok;
  });
  require(status, name + ": the records were not replaced, so the file is as it was");
}

bool dump(Host& host, std::string_view name, const std::function<void(std::string_view)>& visit) {
  const std::string capitals = folded(name);
  const std::string action = "cannot read " + capitals;
  // The run log is not a file of the store, so it has its own reader and cannot go through a
  // cursor.
  if (capitals == "RUNLOG") {
    require(host.run_log.for_each(visit), action);  // which first writes what is still held
    return path_exists(dump_path(host, capitals));
  }

  SharedFile file;
  if (!open_to_read(host, capitals, file)) return false;

  // Each record once, as the file stood at one commit, however slowly `visit` takes them.
  Cursor cursor{host.store, file};
  const Status status = host.store.read_in_one_snapshot(file, [&] {
    Status got = cursor.get(Operation::get_first, 0, nullptr);
    for (; got == Status::ok; got = cursor.get(Operation::get_next, 0, nullptr)) {
      // visit receives a view, so a caller that wants to keep a record has to copy it.
      visit(cursor.record());
    }
    return got;
  });
  // end_of_file is how a complete read ends, for an empty file as well.
  if (status != Status::end_of_file) require(status, action);
  return true;
}

fs::path dump_path(Host& host, std::string_view name) {
  const std::string capitals = folded(name);
  return capitals == "RUNLOG" ? resolve(host, kRunLogPath) : path_to_dump(host, capitals);
}

// No value if the file is missing, otherwise whether its first key finds a record of the entity.
// This works for files whose records and first key both begin with the entity code.
std::optional<bool> holds_entity(Host& host, const std::string& name, const EntityCode& entity) {
  SharedFile file;
  if (!open_to_read(host, name, file)) return std::nullopt;
  Cursor cursor{host.store, file};
  std::string key{entity.view()};
  // Zero bytes are the lowest filling, so the search lands on the entity's first record if there
  // is one. For 0001 in a file that holds just 0002, it lands on a record of 0002, and the
  // comparison at the end gives false.
  key.resize(cursor.layout().keys.front().length, '\0');
  const Status status = cursor.get(Operation::get_greater_or_equal, 0, key.data());
  if (status == Status::end_of_file) return false;
  require(status, "cannot read " + name);
  return cursor.record().starts_with(entity.view());
}

bool has_equivalences(Host& host, const EntityCode& entity) {
  // A missing file counts as having no equivalences.
  return holds_entity(host, "FMVTA130", entity).value_or(false);
}

void make_work_file(Host& host, std::string_view name) {
  const fs::path path = resolve(host, name);
  // Builds the exception and leaves the throw to the caller, so the compiler sees that control
  // ends there.
  const auto refuse = [&](const char* reason) {
    return BadInput("work file " + std::string{name} + ": " + reason);
  };
  if (!fs::is_directory(path.parent_path())) {
    throw refuse(R"(no such folder inside ROOT; give a suite name, such as 'C:\KUVA\W0001')");
  }
  // Claimed before the file is examined, so that another run cannot take it between the check and
  // the create.
  if (!host.store.claim(path)) throw refuse("another run is using it");
  bool is_other_file = is_reserved(host, path);
  try {
    // The order of the tests avoids needless opens: a reserved path is refused unread, a path that
    // does not exist is fine, and just an existing regular file has its layout read.
    is_other_file =
        is_other_file || (path_exists(path) && (!fs::is_regular_file(path) || !is_work_file(path)));
  } catch (const StoreError& error) {
    // Being unable to read the file is a failure of the run, not bad input, hence the other
    // exception type.
    throw std::runtime_error("work file " + std::string{name} + ": " + error.what());
  }
  if (is_other_file) throw refuse("that is not a work file, and it is left as it is");
  // Lines left by an earlier run disappear here, as the file is created anew.
  create(
      host, name,
      Layout::with_one_key(sizeof(ConversionLine), {1, kConversionLineKeyLength}, Duplicates::no));
}

}  // namespace kuva::host
