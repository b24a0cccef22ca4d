// The host's table of files, against what the library's programs send to each file.
#include "host/suite/file_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/runtime/runtime.hpp"
#include "tests/convert/module_files.hpp"

namespace kuva::test {
namespace {

using host::Owner;

struct Shape {
  Owner owner;
  std::size_t record_length;
  Segment key;  // counted from 1; none where the library creates the file itself
};

std::string shown(const Shape& shape) {
  constexpr const char* kOwners[] = {"suite", "module", "library", "spool"};
  std::string text = std::string{kOwners[static_cast<int>(shape.owner)]} + ", " +
                     std::to_string(shape.record_length) + " bytes, key ";
  if (shape.key.length == 0) return text + "none";
  return text + std::to_string(shape.key.position) + "+" + std::to_string(shape.key.length);
}

// The module files come from module_files.hpp, whose start keys the conversion tests prove.
std::map<std::string, Shape> expected_files() {
  std::map<std::string, Shape> files = {
      {"SLDGA02", {Owner::suite, 174, {1, 8}}},
      {"SLDGA03", {Owner::suite, 158, {1, 4}}},  // read by entity
      {"FLDGA15", {Owner::suite, 56, {1, 7}}},   // read by entity and currency
      {"FMVTA01", {Owner::library, 213, {}}},
      {"FMVTA02", {Owner::library, 141, {}}},
      {"FMVTA19", {Owner::library, 99, {}}},
      {"FMVTA24", {Owner::library, 98, {}}},
      {"FMVTA32", {Owner::library, 94, {}}},
      {"FMVTA130", {Owner::library, 84, {}}},
      {"FMVTA900", {Owner::library, 25, {1, 4}}},  // the library's creator has no key for it
      {"SRVWA01", {Owner::spool, 208, {}}},
      {"SRVWA02", {Owner::spool, 318, {}}},
      {"SRVWA03", {Owner::spool, 96, {}}},
      // Copied into the journal and never converted; its start key is entity and 61 more.
      {"FLDGA07", {Owner::module, 429, {1, 65}}},
  };
  for (const Conversion& conversion : conversions()) {
    for (const ModuleFile& file : conversion.files) {
      const Segment key{file.entity_offset + 1, file.start_key.size() - file.entity_offset};
      files.try_emplace(host::folded(file.routine), Shape{Owner::module, file.length, key});
    }
  }
  return files;
}

// A key shorter than the start key lets two records that the programs tell apart collide; one
// longer, or elsewhere, breaks the start at the entity's first record.
TEST(FileTable, GivesEachFileTheRecordAndKeyThatTheProgramsUse) {
  const std::map<std::string, Shape> expected = expected_files();
  for (const auto& [name, shape] : expected) {
    const host::KnownFile* file = host::find_known_file(name);
    if (file == nullptr) {
      ADD_FAILURE() << name << " is missing from the host's table";
      continue;
    }
    EXPECT_EQ(shown({file->owner, file->record_length, file->key}), shown(shape)) << name;
  }
  for (const host::KnownFile& file : host::known_files()) {
    EXPECT_TRUE(expected.contains(std::string{file.name})) << file.name << " is used by no program";
  }
}

}  // namespace
}  // namespace kuva::test
