// The keyed files of an installation, and when their writes are committed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "host/runtime/runtime.hpp"
#include "host/storage/keyed_file.hpp"
#include "host/storage/lock_file.hpp"

namespace kuva::host {

using SharedFile = std::shared_ptr<KeyedFile>;

// By default a write is committed before it is answered. Bundled writes are committed only before
// a get and at the end, one file at a time: the audit trail, then the work files, then the others.
// So a kill cannot fall between a delete and the insert that follows it, and no change is stored
// without its audit record and its work-file line.
class Store {
 public:
  Store(Runtime& runtime, const std::filesystem::path& root)
      : runtime_(runtime), locks_(root / "kuva.lock") {}

  void bundle_writes() { bundling_ = true; }
  // A failure rolls back what is left, and ends the run unit.
  void commit();
  // Writes each file's log into the file, and syncs it. A failure makes the run count as failed,
  // and answers false.
  bool write_back();

  Status open(const std::filesystem::path& path, SharedFile& file);
  Status create(const std::filesystem::path& path, const Layout& layout, bool replace);
  // Any file, keyed or not.
  Status remove(const std::filesystem::path& path);
  // Reserves a name until this process ends. False if another process has it.
  bool claim(const std::filesystem::path& path);

  // The audit trail only grows, and is too large to be read for the sake of an insert.
  static bool is_audit_trail(const Layout& layout);
  static bool is_work_file(const Layout& layout);

  // For tests: called before each file's commit, with the file.
  std::function<void(const std::filesystem::path&)> before_commit;
  // For tests: called at each open, once the tables' names are read, before the layout is.
  std::function<void()> while_opening;
  // For tests: called before each read, with the file. A StoreError that it throws fails the read.
  std::function<void(KeyedFile&)> before_read;

  // No answer comes before the file is checked whole, a hit included: a page from an older copy
  // of the file holds sound rows, and only its indexes can tell that they are not the current ones.
  template <class Action>
  Status read(const SharedFile& file, Action action) {
    try {
      if (bundling_ && file.get() != held_) join_for_reading(file);
      file->require_sound();
      if (before_read) before_read(*file);
      return action();
    } catch (const StoreError& error) {
      return failed(file, error, false);
    }
  }

  // For a pass over a whole file: every read of `action` shares one snapshot, the check's
  // included, which the bundle does not end. A record that a writer beside it moves past the
  // reader is then read once. Writers do not wait for it; the file's log grows until it ends.
  template <class Action>
  Status read_in_one_snapshot(const SharedFile& file, Action action) {
    struct Hold {
      Store& store;
      const SharedFile& file;
      ~Hold() {
        store.held_ = nullptr;
        store.leave(file);
      }
    };
    try {
      if (bundling_) commit();
      leave(file);
      file->database().execute("BEGIN");
    } catch (const StoreError& error) {
      return answer(error);
    }
    held_ = file.get();
    const Hold hold{*this, file};
    return action();
  }

  template <class Action>
  Status write(const SharedFile& file, Action action) {
    const Status form = give_form_before_copy(file->database().path());
    return form == Status::ok ? write_alone(file, action) : form;
  }

  // Where `path` is a cache copy, gives its file this build's form, if that is there. Else a
  // process of an earlier build could still change the file, and its write to the copy would
  // fail where the copy cannot say so: the copy would keep the old record without a word.
  Status give_form_before_copy(const std::filesystem::path& path);

  // For writes that stand or fall together, such as a file's records replaced whole. The lock for
  // all writing is taken first. Every write of `action` joins its file's transaction, and no read
  // or write commits anything. Once `action` answers ok, and if no write failed on the way, each
  // changed file is committed once; else, or if `action` throws, nothing is stored.
  template <class Action>
  Status write_in_one_commit(Action action) {
    Status status = Status::ok;
    try {
      lock();
      in_one_commit_ = true;
      failed_in_one_commit_ = Status::ok;
      status = action();
    } catch (const StoreError& error) {
      status = answer(error);
    } catch (...) {
      in_one_commit_ = false;
      roll_back();
      throw;
    }
    in_one_commit_ = false;
    if (status == Status::ok) status = failed_in_one_commit_;
    if (status == Status::ok) status = commit_all();
    roll_back();
    return status;
  }

 private:
  // A file on which a transaction is open.
  struct Member {
    SharedFile file;
    enum class State { reading, writing, changed } state;
  };

  // `changes`: whether an action that succeeds has changed the file.
  template <class Action>
  Status write_alone(const SharedFile& file, Action action, bool changes = true) {
    try {
      // A write can rebuild a damaged page, and leave no trace of the rows that it lost.
      if (!is_audit_trail(file->layout())) file->require_sound();
      const Status status = join_for_writing(file) ? action() : Status::not_open;
      written(file, changes && status == Status::ok);
      return status;
    } catch (const StoreError& error) {
      return failed(file, error, true);
    }
  }

  void disconnect_idle_file();
  bool write_back(const SharedFile& file);

  template <class Action>
  Status change_folder(Action action);
  void unlink(const std::filesystem::path& path);

  std::vector<Member>::iterator member(const SharedFile& file);
  void join_for_reading(const SharedFile& file);
  bool join_for_writing(const SharedFile& file);
  void written(const SharedFile& file, bool changed);
  Status failed(const SharedFile& file, const StoreError& error, bool in_write);
  Status answer(const StoreError& error);

  void lock();
  Status commit_all();
  void commit_members();
  void leave(const SharedFile& file);
  void roll_back();
  // Says what went wrong in `file`, if known, after its second look.
  [[noreturn]] void abandon(const SharedFile& file, const StoreError& error);

  Runtime& runtime_;
  LockFile locks_;
  bool bundling_ = false;
  bool locked_ = false;
  bool in_one_commit_ = false;
  Status failed_in_one_commit_ = Status::ok;  // the first write that failed in it
  std::chrono::nanoseconds bundle_start_{};
  const KeyedFile* held_ = nullptr;  // read in one snapshot, outside the bundle
  std::vector<Member> members_;      // the one written last stands last
  std::vector<SharedFile> connections_;
  // Sound files that lost their connection, and when they were last written.
  std::map<std::filesystem::path, std::filesystem::file_time_type> left_sound_;
};

}  // namespace kuva::host
