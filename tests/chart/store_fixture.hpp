// Calls the access programs by name, as a program of the suite would, and watches their files.
#pragma once

#include <map>

#include "copys/btrieve_file.hpp"
#include "tests/support/installation.hpp"

namespace kuva::test {

inline constexpr const char* kClose = "00001";
inline constexpr const char* kInsert = "00002";
inline constexpr const char* kUpdate = "00003";
inline constexpr const char* kDelete = "00004";
inline constexpr const char* kGetEqual = "00005";
inline constexpr const char* kGetNext = "00006";
inline constexpr const char* kGetFirst = "00012";

struct StoreProgram {
  std::size_t record_length;
  std::string written_name;
  std::vector<std::size_t> key_area_lengths{};
};

inline const std::map<std::string, StoreProgram> kStorePrograms{
    {"FMVTA01", {213, "Fmvta01", {73, 40}}},
    {"FMVTA02", {141, "FMVTA02"}},
    {"FMVTA19", {99, "Fmvta19", {49}}},
    {"FMVTA24", {98, "Fmvta24"}},
    {"FMVTA32", {94, "FMVTA32"}},
    {"FMVTA130", {84, "Fmvta130", {34}}},
    {"FMVTA900", {25, "FMVTA900"}},
};

struct CallOptions {
  std::string key_number = "0000";
  std::string mode = "000";
  Strings key_areas{};
};

// A chart account with its name, or an old account with its new one, of entity 0001.
inline std::string account(std::string_view number, std::string_view then = "") {
  return std::string{trimmed("0001" + padded(number, 30) + std::string{then})};
}

class Store : public Installation {
 protected:
  using Numbers = std::vector<int>;

  Store() { use("FMVTA130"); }

  // Chooses the program under test, in a new installation.
  void start_with(const std::string& name) {
    start_afresh();
    reports.clear();
    unloaded.clear();
    use(name);
  }

  // Gives the status, which starts as question marks. The other results are left in `record` and
  // `key_number`.
  std::string call(std::string operation, std::string_view text = "", CallOptions options = {}) {
    const StoreProgram& shape = kStorePrograms.at(program);
    const std::string items_passed = operation + options.mode;
    std::string status = "???????";
    record = padded(text, shape.record_length);
    key_number = options.key_number;

    std::vector<void*> arguments{common.get(), operation.data(), record.data()};
    options.key_areas.resize(shape.key_area_lengths.size());
    for (std::size_t i = 0; i < options.key_areas.size(); ++i) {
      options.key_areas[i].resize(shape.key_area_lengths[i], ' ');
      arguments.push_back(options.key_areas[i].data());
    }
    arguments.insert(arguments.end(), {status.data(), key_number.data(), options.mode.data()});
    kuva_call(_mFfindp(program.c_str()), arguments.data(), arguments.size());

    EXPECT_EQ(operation + options.mode, items_passed);
    record.resize(trimmed(record).size());
    return status;
  }

  void insert(const Strings& records) {
    for (const std::string& text : records) ASSERT_EQ(call(kInsert, text), "0000000") << text;
  }

  Strings stored(const char* extension = ".DAT") {
    Strings records = dump(file_name(extension));
    for (std::string& text : records) text.resize(trimmed(text).size());
    return records;
  }

  // Answers the next calls of an operation on the program's file with these statuses; kHost lets
  // the host answer that call.
  static constexpr int kHost = -1;
  void answer(int operation, Numbers statuses) {
    answers_[operation] = std::move(statuses);
    sent.clear();
  }

  // Updates or deletes a record through a position block of its own.
  void another_user(Operation operation, std::string_view text) {
    Suite suite;
    suite.bind(*common);
    BtrieveFile file{suite};
    file.name.text = file_name();
    file.data_length = kStorePrograms.at(program).record_length;
    std::string found = padded(text, file.data_length);
    std::string changed = found;
    ASSERT_EQ(file.open(found.data(), kOpenNormal), Status::ok);
    ASSERT_EQ(file.send(Operation::get_equal, found.data(), found.data()), Status::ok);
    ASSERT_EQ(file.send(operation, changed.data(), changed.data()), Status::ok);
    file.close(found.data());
    sent.clear();
  }

  std::string file_name(const char* extension = ".DAT") const {
    return R"(C:\KUVA\CONTABIL\)" + program + extension;
  }
  bool exists(const char* extension) const {
    return std::filesystem::exists(path_of(file_name(extension)));
  }

  std::string program;
  std::string record;  // without its padding
  std::string key_number;
  Numbers sent;  // the operations on the program's file
  int catalogue_reads = 0;
  // May change what the catalogue has answered.
  std::function<void(CatalogueEntry&, StatusCode&)> edit_catalogue;

 private:
  void use(const std::string& name) {
    program = name;
    sent.clear();
    answers_.clear();
    catalogue_reads = 0;
    edit_catalogue = nullptr;
    on_btrieve([this](const BtrieveEvent& event) { return watch(event); });
    intercept("SLDGA02", [this](Arguments arguments, const std::function<void()>& proceed) {
      proceed();
      auto& entry = *static_cast<CatalogueEntry*>(arguments[2]);
      if (entry.catalogue_key != program) return;
      ++catalogue_reads;
      if (edit_catalogue) edit_catalogue(entry, *static_cast<StatusCode*>(arguments[3]));
    });
  }

  std::optional<int> watch(const BtrieveEvent& event) {
    if (event.file != program + ".DAT") return std::nullopt;
    sent.push_back(event.operation);
    Numbers& statuses = answers_[event.operation];
    if (statuses.empty()) return std::nullopt;
    const int status = statuses.front();
    statuses.erase(statuses.begin());
    return status == kHost ? std::nullopt : std::optional{status};
  }

  std::map<int, Numbers> answers_;
};

}  // namespace kuva::test
