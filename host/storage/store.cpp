#include "host/storage/store.hpp"

#include <algorithm>
#include <ctime>
#include <functional>
#include <utility>

#include "copys/records.hpp"
#include "host/runtime/drives.hpp"

namespace kuva::host {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kBundleAge{40};
constexpr off_t kInstallationLock = 0;
// Closed files stay connected, which makes reopening cheap, but only this many.
constexpr std::ptrdiff_t kIdleConnections = 8;

std::chrono::nanoseconds coarse_time() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &time);
  return std::chrono::seconds{time.tv_sec} + std::chrono::nanoseconds{time.tv_nsec};
}

bool is_idle(const SharedFile& file) { return file.use_count() == 1; }

// Committed from the highest: the files that tell of a change come before the files it is made in.
int commit_rank(const Layout& layout) {
  if (Store::is_audit_trail(layout)) return 2;
  return Store::is_work_file(layout) ? 1 : 0;
}

fs::file_time_type last_written(const fs::path& path) {
  std::error_code ignored;
  return fs::last_write_time(path, ignored);
}

}  // namespace

Status Store::open(const fs::path& path, SharedFile& file) {
  const auto known = std::ranges::find_if(connections_, [&](const SharedFile& connection) {
    return connection->database().path().native() == path.native();
  });
  if (known != connections_.end()) {
    if ((*known)->is_still_on_disk()) {
      file = *known;
      return Status::ok;
    }
    connections_.erase(known);
  }

  // Only a file that is known to be missing may pass for one: callers take it for an empty file.
  std::error_code unknown;
  if (!fs::exists(path, unknown) && !unknown) return Status::file_not_found;
  try {
    file = std::make_shared<KeyedFile>(path, while_opening);
  } catch (const StoreError& error) {
    return answer(error);
  }
  if (const auto left = left_sound_.extract(path); left && left.mapped() == last_written(path)) {
    file->condition = KeyedFile::Condition::sound;
  }
  if (std::ranges::count_if(connections_, is_idle) >= kIdleConnections) disconnect_idle_file();
  connections_.push_back(file);
  return Status::ok;
}

void Store::disconnect_idle_file() {
  const auto idle = std::ranges::find_if(connections_, is_idle);
  const fs::path path = (*idle)->database().path();
  const bool is_sound =
      (*idle)->condition == KeyedFile::Condition::sound && (*idle)->is_still_on_disk();
  write_back(*idle);
  connections_.erase(idle);  // first: the last close writes to the file
  if (is_sound) left_sound_[path] = last_written(path);
}

bool Store::write_back() {
  bool written = true;
  for (const SharedFile& file : connections_) written = write_back(file) && written;
  return written;
}

// The last close of a file copies its log into it and syncs it, but says nothing if that fails:
// after a failed sync the kernel may drop the pages that it was to write. So it is done before.
bool Store::write_back(const SharedFile& file) {
  try {
    file->database().write_back();
    return true;
  } catch (const StoreError& error) {
    runtime_.complain(std::string{error.what()} + "; the last writes may not be on the disk");
    return false;
  }
}

Status Store::give_form_before_copy(const fs::path& path) {
  if (!path.native().ends_with(".ACT")) return Status::ok;  // on every write: kept cheap
  SharedFile file;
  const Status opened = open(fs::path{path}.replace_extension(".DAT"), file);
  if (opened != Status::ok) return opened == Status::file_not_found ? Status::ok : opened;
  // Else a read of the copy would wait for the lock, and would fail where the file is damaged.
  if (file->form() == kThisBuildsForm) return Status::ok;
  // Joining for a write gives the form, in a commit of its own; nothing else changes.
  return write_alone(
      file, [] { return Status::ok; }, false);
}

bool Store::is_audit_trail(const Layout& layout) {
  return layout.is_indexed_file(sizeof(AuditRecord), kAuditKeyLength);
}

bool Store::is_work_file(const Layout& layout) {
  return layout.is_indexed_file(sizeof(ConversionLine), kConversionLineKeyLength);
}

template <class Action>
Status Store::change_folder(Action action) {
  Status status = Status::ok;
  try {
    lock();
    status = action();
  } catch (const StoreError& error) {
    status = answer(error);
  } catch (const fs::filesystem_error& error) {
    status = answer({error.path1(), error.code().message()});
  }
  if (!bundling_ && !in_one_commit_) roll_back();
  return status;
}

Status Store::create(const fs::path& path, const Layout& layout, bool replace) {
  return change_folder([&] {
    if (!replace && path_exists(path)) return Status::file_exists;
    if (!path_exists(path.parent_path()) || fs::is_directory(path))
      return Status::invalid_file_name;

    // Built aside, so that it appears whole or not at all. No suite name has small letters.
    const fs::path draft = path.string() + "-new";
    unlink(draft);
    KeyedFile::build(draft, layout);
    unlink(path);
    fs::rename(draft, path);
    return Status::ok;
  });
}

Status Store::remove(const fs::path& path) {
  return change_folder([&] {
    if (!fs::is_regular_file(path)) return Status::file_not_found;
    unlink(path);
    return Status::ok;
  });
}

// A write-ahead log that outlived its file would be replayed into the next file of that name.
void Store::unlink(const fs::path& path) {
  std::erase_if(connections_, [&](const SharedFile& file) {
    if (file->database().path() != path) return false;
    leave(file);
    return true;
  });
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
}

bool Store::claim(const fs::path& path) {
  const std::string name = path.lexically_relative(locks_.path().parent_path()).string();
  const auto number = static_cast<off_t>(std::hash<std::string>{}(name) >> 2U);
  return locks_.try_acquire(kInstallationLock + 1 + number);
}

std::vector<Store::Member>::iterator Store::member(const SharedFile& file) {
  return std::ranges::find(members_, file, &Member::file);
}

void Store::join_for_reading(const SharedFile& file) {
  if (const auto time = coarse_time(); time - bundle_start_ > kBundleAge) {
    commit();
    bundle_start_ = time;
  }
  if (member(file) != members_.end()) return;
  file->database().execute("BEGIN");
  members_.insert(members_.begin(), {file, Member::State::reading});
}

bool Store::join_for_writing(const SharedFile& file) {
  lock();
  if (const auto found = member(file); found != members_.end()) {
    if (found->state != Member::State::reading) return true;
    leave(file);
  }
  if (!file->is_still_on_disk()) return false;
  file->begin_writing();
  members_.insert(members_.begin(), {file, Member::State::writing});
  return true;
}

void Store::written(const SharedFile& file, bool changed) {
  if (changed) {
    const auto found = member(file);
    found->state = Member::State::changed;
    std::rotate(found, found + 1, members_.end());
  }
  if (!bundling_ && !in_one_commit_) commit_members();
}

Status Store::failed(const SharedFile& file, const StoreError& error, bool in_write) {
  if (in_one_commit_ && failed_in_one_commit_ == Status::ok) failed_in_one_commit_ = error.status;
  if (!bundling_) {
    roll_back();
    return answer(file->second_look(error));
  }
  const auto found = member(file);
  if (found == members_.end() || found->state != Member::State::changed) {
    leave(file);
  } else if (in_write || !file->database().in_transaction()) {
    // Writes that were answered "done" are lost or in doubt, so those of other files must go too.
    abandon(file, error);
  }
  return answer(file->second_look(error));
}

Status Store::answer(const StoreError& error) {
  if (error.status == Status::io_error) runtime_.complain(error.what());
  return error.status;
}

// One lock for all files, so that two runs cannot deadlock.
void Store::lock() {
  if (locked_) return;
  roll_back();  // only reads so far, and what they saw may be out of date after the wait
  locks_.acquire(kInstallationLock);
  locked_ = true;
  bundle_start_ = coarse_time();
}

void Store::commit() {
  try {
    commit_members();
  } catch (const StoreError& error) {
    // The one being committed, held apart from the members that the roll-back lets go of.
    const SharedFile committed = members_.empty() ? nullptr : members_.back().file;
    abandon(committed, error);
  }
}

Status Store::commit_all() {
  try {
    commit_members();
  } catch (const StoreError& error) {
    roll_back();
    return answer(error);
  }
  return Status::ok;
}

void Store::commit_members() {
  // Changed files last, by rank. Within a rank, in the order of their last writes, so that a file
  // that counts another's records, as a book's header counts its lines, comes after them.
  const auto order = [](const Member& member) {
    return std::pair{member.state == Member::State::changed, commit_rank(member.file->layout())};
  };
  std::ranges::reverse(members_);
  std::ranges::stable_sort(members_, std::less{}, order);
  while (!members_.empty() && members_.back().state == Member::State::changed) {
    if (before_commit) before_commit(members_.back().file->database().path());
    members_.back().file->commit();
    members_.pop_back();
  }
  roll_back();
}

void Store::leave(const SharedFile& file) {
  try {
    file->roll_back();
  } catch (const StoreError& error) {
    answer(error);
  }
  std::erase_if(members_, [&](const Member& one) { return one.file == file; });
}

// Ends every transaction without storing anything, and gives up the lock.
void Store::roll_back() {
  while (!members_.empty()) leave(SharedFile{members_.back().file});
  if (std::exchange(locked_, false)) locks_.release(kInstallationLock);
}

// Rolled back before the second look, which must not count the changes that are gone.
void Store::abandon(const SharedFile& file, const StoreError& error) {
  roll_back();
  const StoreError told = file != nullptr ? file->second_look(error) : error;
  runtime_.abort_run(std::string{told.what()} + "; the last writes were rolled back");
}

}  // namespace kuva::host
