/*
 * Tests FMVTR05, which creates the file for an access program with the keys that belong to that
 * program's name. Some tests call it directly through create(), and others reach it through an
 * insert into a chart that does not exist yet. To check keys, buffer_for() catches the Btrieve
 * create before it is carried out, and keys_of() turns the caught buffer into text. A name without
 * keys still gives "00" but sends no create, so an empty buffer means an unknown name.
 */
#include <algorithm>

#include "tests/chart/store_fixture.hpp"

namespace kuva::test {
namespace {

using namespace std::string_literals;
using testing::IsEmpty;

class Creator : public Store {
 protected:
  std::string create(std::string_view routine, std::string_view file = R"(C:\KUVA\NEW.DAT)") {
    Text<8> caller{"Caller"};
    Text<8> routine_name{routine};
    Text<44> name{file};
    Binary16 record_length{300};
    Binary16 page_size{1024};
    // The result starts as question marks, so a call that sets none cannot pass for "00".
    Text<2> result{"??"};
    FMVTR05(common.get(), &caller, &routine_name, &name, &record_length, &page_size, &result);
    return std::string{result};
  }

  // The data buffer of the create, which is not carried out. Empty if none was sent.
  std::string buffer_for(std::string_view routine) {
    std::string buffer;
    on_btrieve([&](const BtrieveEvent& event) -> std::optional<int> {
      // Other operations and files go on to the host. Answering the create with 0 makes it look
      // done, while NEW.DAT is never made and the next name can be tried in the same way.
      if (event.operation != 14 || event.file != "NEW.DAT") return std::nullopt;
      buffer.assign(static_cast<char*>(event.data_buffer),
                    static_cast<std::size_t>(event.data_length));
      return 0;
    });
    EXPECT_EQ(create(routine), "00");
    // The first handler refers to the local `buffer` and must not outlive this call. The fixture's
    // own watch is not put back, so `sent` records nothing from here on.
    on_btrieve([](const BtrieveEvent&) { return std::nullopt; });
    return buffer;
  }

  // As "key count: position/length:flags ...".
  std::string keys_of(std::string_view routine) {
    std::string buffer = buffer_for(routine);
    if (buffer.empty()) return "none";
    const auto number = [&](std::size_t offset) {
      return std::to_string(as<Binary16>(Area{buffer}.subspan(offset)).value());
    };
    std::string keys = number(4) + ":";
    // The first 16 bytes describe the file, with the number of keys at offset 4. Each block of 16
    // after them is one key segment: position from 1, length, flags.
    for (std::size_t at = 16; at < buffer.size(); at += 16) {
      keys += " " + number(at) + "/" + number(at + 2) + ":" + number(at + 4);
    }
    return keys;
  }
};

TEST_F(Creator, SendsTheRecordManagersLayoutByteForByte) {
  // The numbers are binary with the low byte first: 300 is 0x012C and goes out as 2C 01, and 1024
  // as 00 04. The filler is the digit "0", not a zero byte. The one key would read "1: 1/40:2" in
  // keys_of().
  EXPECT_EQ(buffer_for("FMVTA05"), "\x2C\x01\x00\x04\x01\x00"s + "0000" + "\x20\x00"s + "0000" +
                                       "\x01\x00\x28\x00\x02\x00"s + "0000000000");
}

TEST_F(Creator, ChoosesTheKeysByTheExactName) {
  // Flags add up from 1 for duplicates, 2 for modifiable and 16 for a segment that goes on in the
  // next. In FMVTA130, "1/4:19 35/30:3" is therefore one key of two segments, which makes two keys
  // with "1/34:2".
  const std::pair<const char*, const char*> cases[] = {
      {"FMVTA01",
       "5: 1/34:2 1/4:19 78/6:19 5/30:3 1/4:19 84/1:19 78/6:19 5/30:3 "
       "1/4:19 78/6:19 162/30:19 5/30:19 85/3:3 1/4:19 85/3:19 78/6:19 5/30:3"},
      {"FMVTA130", "2: 1/34:2 1/4:19 35/30:3"},
      {"FMVTA13", "2: 1/19:3 1/4:19 9/4:19 5/4:19 13/7:3"},
      {"FMVTA19", "2: 1/7:3 1/4:19 8/45:3"},
      {"FMVTA261", "1: 1/34:2"},
      {"FMVTA82", "1: 1/397:2"},
      {"FMVTA88", "1: 1/43:2"},
      {"FMVTA1", "none"},
      {"fmvta01", "none"},
      {"FMVTA900", "none"},
      {"", "none"},
  };
  for (const auto& [name, keys] : cases) EXPECT_EQ(keys_of(name), keys) << name;

  EXPECT_EQ(keys_of("FBKRA11"), keys_of("FMVTA02"));
  std::string with_duplicates = keys_of("FMVTA03");
  // The nine characters replaced are the key count and the first key, so the two names differ just
  // in whether that key allows duplicates: flags 3 against 2.
  EXPECT_EQ(keys_of("FMVTA03A"), with_duplicates.replace(0, 9, "7: 1/47:3"));
  EXPECT_EQ(keys_of("FMVTA03").substr(0, 9), "7: 1/47:2");

  // The flag shortens the key of FMVTA88 from 43 to 32 and leaves FMVTA82 as it was.
  common->file_mode_flag = "F";
  EXPECT_EQ(keys_of("FMVTA88"), "1: 1/32:2");
  EXPECT_EQ(keys_of("FMVTA82"), "1: 1/397:2");
}

// A lost space between two names of a row would drop both.
TEST_F(Creator, Knows178Names) {
  // The loop cannot form these three names, as it puts A or B, never a digit, after a two-digit
  // number.
  Strings names{"FBKRA11", "FMVTA021", "FMVTA071"};
  for (int number = 1; number < 270; ++number) {
    const std::string name = (number < 10 ? "FMVTA0" : "FMVTA") + std::to_string(number);
    names.push_back(name);
    if (number < 100) names.insert(names.end(), {name + "A", name + "B"});
  }
  const auto is_known = [&](const std::string& name) { return !buffer_for(name).empty(); };
  EXPECT_EQ(std::count_if(names.begin(), names.end(), is_known), 178);
}

TEST_F(Creator, LeavesAFileThatAnotherUserHasJustFilled) {
  insert({account("1", "A")});
  call(kClose);
  EXPECT_EQ(create("FMVTA130", file_name()), "00");

  // EXIST now says that the file is missing, as if it had been made just after the check. The
  // insert goes through the creator, and account 1 must still be there.
  replace("EXIST", [](Arguments arguments) { *static_cast<Text<2>*>(arguments[1]) = "09"; });
  insert({account("2", "B")});
  EXPECT_EQ(stored(), (Strings{account("1", "A"), account("2", "B")}));
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(Creator, MakesTheFileUnderItsWholeNameAndTheYearsDirectory) {
  const std::string name = R"(C:\KUVA\A-NAME-OF-FORTY-FOUR-CHARACTERS1.DAT)";
  common->data_drive = " ";
  common->process_date = "20310102";
  EXPECT_EQ(create("FMVTA05", name), "00");
  EXPECT_TRUE(std::filesystem::exists(path_of(name)));
  EXPECT_TRUE(std::filesystem::is_directory(root / "C/KUVA/CONTABIL/31"));

  common->data_drive = "D";
  EXPECT_EQ(create("FMVTA05"), "00");  // although there is no such drive
  std::filesystem::create_directories(root / "D/KUVA/CONTABIL");
  // No file is made for an unknown name, yet the year's directory is, now that its parent exists
  // on D.
  create("UNKNOWN");
  EXPECT_TRUE(std::filesystem::is_directory(root / "D/KUVA/CONTABIL/31"));
}

TEST_F(Creator, LetsTheSuitesCreatorTryFirstWhenAsked) {
  std::string request;
  // "00" claims success although nothing was created, so the insert finds no file and gives
  // 0000003. With "09" below, FMVTR05 creates the file itself.
  std::string verdict = "00";
  replace("Sldgr776", [&](Arguments arguments) {
    for (void* name : arguments.subspan(1, 2)) request += static_cast<Text<8>*>(name)->view();
    *static_cast<Text<2>*>(arguments[6]) = verdict;
  });
  common->create_service_switch = "S";
  EXPECT_EQ(call(kInsert, "0001"), "0000003");
  EXPECT_EQ(request, "Fmvta130FMVTA130");
  EXPECT_EQ(dump("RUNLOG").size(), 1);  // the access program's alone

  verdict = "09";
  EXPECT_EQ(call(kInsert, "0001"), "0000000");
}

TEST_F(Creator, StartsAnewAfterACancel) {
  create("FMVTA05");
  // The folder does not exist, so the create fails. This second call loads no library again, which
  // is why three creates give two entries in `libraries`, one before the cancel and one after.
  EXPECT_EQ(create("FMVTA05", R"(C:\NO\FOLDER.DAT)"), "09");
  _mFgCE("FMVTR05");
  create("UNKNOWN");

  Strings logged;
  for (const std::string& entry : dump("RUNLOG")) {
    // The entries have fixed columns: eight characters of the program's name at 262 and seven
    // digits at 303. The digits go from 0 to 1 and are back at 0 after the cancel.
    logged.push_back(entry.substr(262, 8) + entry.substr(303, 7));
  }
  EXPECT_EQ(logged, (Strings{"Fmvtr05 0000000", "Fmvtr05 0000001", "Fmvtr05 0000000"}));
  EXPECT_EQ(libraries, (Strings{"odbcrw32", "odbcrw32"}));
}

}  // namespace
}  // namespace kuva::test
