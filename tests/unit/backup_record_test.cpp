// The backup record, its tab-separated lines and the list of the payloads' registry names,
// each on its own: what the writer writes, the reader gives back, and what is not whole or
// not allowed is refused.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include <string>
#include <vector>

#include "base/errors.h"
#include "base/tab_fields.h"
#include "install/backup/record.h"
#include "install/registry/registry_names.h"

namespace {

using install::RegistryNames;
using install::backup::Entries;
using install::backup::ParseRecord;
using install::backup::Record;
using install::backup::RecordText;
using platform::RegistryRoot;

TEST(TabFields, EveryFieldComesBackThroughOneLine) {
  // Rows hold one to four fields, among them empty ones and the characters that would break a line
  // or a field if written raw. The length 10 in the last row is needed: without it the string
  // would end at its NUL, after "nul".
  const std::vector<std::vector<std::string>> lines = {
      {"kept", "nhl2009.exe"},
      {""},
      {"", "", ""},
      {"tab\there", "back\\slash", "cr\rlf\n", "\\t is not a tab"},
      {"Hokejová liga\\Žluťoučký kůň.txt", "\xF0\x9F\x8F\x92"},
      {std::string("nul\0inside", 10), "\\\\\\", "\t\t"},
  };
  for (const auto& fields : lines) {
    std::string line;
    // The braced lists have a fixed length in the source, so each field count needs its own call.
    // A row of five fields would leave the line empty and fail the assertion below.
    if (fields.size() == 1) line = base::JoinFields({fields[0]});
    if (fields.size() == 2) line = base::JoinFields({fields[0], fields[1]});
    if (fields.size() == 3) line = base::JoinFields({fields[0], fields[1], fields[2]});
    if (fields.size() == 4) {
      line = base::JoinFields({fields[0], fields[1], fields[2], fields[3]});
    }
    ASSERT_TRUE(line.ends_with("\r\n"));
    const std::string_view body(line.data(), line.size() - 2);
    EXPECT_EQ(body.find_first_of("\r\n"), std::string_view::npos) << "one line: " << body;
    EXPECT_EQ(base::SplitFields(body), fields) << body;
  }
}

// Both an unknown letter after a backslash and a backslash with nothing after it spoil the whole
// line; no partial list of fields comes back.
TEST(TabFields, AnEscapeThatIsNotOneOfTheFourIsRefused) {
  for (const char* line : {"a\\x", "trailing\\", "\\n\\q", "\\"}) {
    EXPECT_EQ(base::SplitFields(line), std::nullopt) << line;
  }
  // Lines may end in CR LF or in LF alone, and the last one counts without any line break.
  std::vector<std::string> seen;
  base::ForEachLine("one\r\ntwo\nthree", [&](std::string_view l) { seen.emplace_back(l); });
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
}

// The registry names that the records below are checked against. The registry entries in
// EveryKind() must stay within them, or the round trips fail. The value name "" is a key's default
// value, and the one with a tab makes the names' own text need escaping.
RegistryNames Allowed() {
  RegistryNames names;
  names.Add({{.root_name = "HKEY_CURRENT_USER",
              .root = RegistryRoot::kCurrentUser,
              .path = "Software\\EA Sports\\NHL 09",
              .value_names = {"Language", "", "Tab\tName"}},
             {.root_name = "HKEY_LOCAL_MACHINE",
              .root = RegistryRoot::kLocalMachine,
              .path = "SOFTWARE\\EA Sports\\NHL 09\\Mod",
              .value_names = {"Width"}}});
  return names;
}

// A record with something of every kind, in both parts.
Record EveryKind() {
  Entries done;
  done.kept = {"nhl2009.exe", "preload\\fmisc.viv", "Hokejová liga.txt"};
  done.returning = {"sgsm4.cfg"};
  done.added = {"gfxpak.exe", "sub\\tab\tname.txt"};
  done.added_folders = {"preload", "sub"};
  done.added_keys = {{RegistryRoot::kLocalMachine, "SOFTWARE\\EA Sports\\NHL 09\\Mod"}};
  // The second value's data contains CR, LF and tab as bytes, which would cut the line or the
  // field if they were written as they are. The third did not exist before, so it has neither type
  // nor data to bring back.
  done.values = {
      {.root = RegistryRoot::kCurrentUser,
       .path = "Software\\EA Sports\\NHL 09",
       .name = "Language",
       .existed = true,
       .type = 1,
       .data = {'c', 0, 's', 0, 0, 0}},
      {.root = RegistryRoot::kCurrentUser,
       .path = "Software\\EA Sports\\NHL 09",
       .name = "",
       .existed = true,
       .type = 3,
       .data = {0x00, 0xFF, 0x0D, 0x0A, 0x09}},
      {.root = RegistryRoot::kCurrentUser,
       .path = "Software\\EA Sports\\NHL 09",
       .name = "Tab\tName",
       .existed = false},
  };
  Entries pending;
  pending.kept = {"IMPBIG.EXE"};
  pending.added = {"BHimport26.bat"};
  return {.done = done, .pending = pending};
}

TEST(BackupRecord, WhatIsWrittenIsReadBack) {
  const Record record = EveryKind();
  const std::string text = RecordText(record);
  EXPECT_EQ(ParseRecord(text, Allowed()), record);
  // An empty record, and one without a pending part, come back too.
  EXPECT_EQ(ParseRecord(RecordText({}), Allowed()), Record{});
  // Only the done part is left, so the reader must give back an empty pending part and not demand
  // one.
  Record done_only = record;
  done_only.pending = {};
  EXPECT_EQ(ParseRecord(RecordText(done_only), Allowed()), done_only);
}

TEST(BackupRecord, EndsInItsLineCountAndTheCrcOfWhatComesBefore) {
  const std::string text = RecordText(EveryKind());
  // Searched from the back, because only the last line is the proof line. Everything before it is
  // what the count and the CRC cover.
  const size_t last = text.rfind("end\t");
  ASSERT_NE(last, std::string::npos);
  const std::string body = text.substr(0, last);
  // The 2 taken off is the closing CR LF, which is not part of the last field.
  const auto fields =
      base::SplitFields(std::string_view(text).substr(last, text.size() - last - 2));
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 3u);
  // Each line before the proof line ends in one '\n', so counting those gives the line count,
  // without the proof line itself.
  EXPECT_EQ((*fields)[1], std::to_string(std::count(body.begin(), body.end(), '\n')));
  // zlib's CRC-32, not the program's own.
  char crc[9];
  // Eight lowercase hex digits with leading zeros, compared as text: a CRC of 0xABC must read
  // "00000abc". The ninth byte of the buffer is for the terminating NUL.
  snprintf(crc, sizeof crc, "%08lx",
           crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  EXPECT_EQ((*fields)[2], crc);
}

TEST(BackupRecord, NothingShortOfTheWholeRecordIsRead) {
  const Record record = EveryKind();
  const std::string text = RecordText(record);
  // Cut anywhere before the proof line's last digit: refused. Only its line break may go.
  const size_t whole = text.size() - 2;
  // For a text of 500 bytes, lengths 0 to 497 are refused, while 498 (no line break) and 499 (a
  // lone CR) still give the whole record.
  for (size_t length = 0; length < text.size(); ++length) {
    const auto read = ParseRecord(text.substr(0, length), Allowed());
    if (length < whole) {
      EXPECT_EQ(read, std::nullopt) << "cut after " << length << " of " << text.size() << " bytes";
    } else {
      EXPECT_EQ(read, record) << "cut in the last line break";
    }
  }
  // One byte changed anywhere before the proof line is refused.
  const size_t proof = text.rfind("end\t");
  // Flipping the lowest bit always changes the byte, but often leaves a well-formed line:
  // "nhl2009.exe" can become "nhl2109.exe". Nothing in such a line looks wrong, so the CRC has to
  // catch it.
  for (size_t at = 0; at < proof; ++at) {
    std::string changed = text;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_EQ(ParseRecord(changed, Allowed()), std::nullopt) << "byte " << at << " changed";
  }
}

TEST(BackupRecord, RegistryLinesTheNamesDoNotAllowAreRefused) {
  // RecordText writes the altered records below with a matching count and CRC, so a refusal here
  // comes from the names and not from the proof line. Each copy differs from EveryKind() in one
  // entry only.
  const std::string text = RecordText(EveryKind());
  EXPECT_EQ(ParseRecord(text, RegistryNames()), std::nullopt);
  Record other_value = EveryKind();
  other_value.done.values[0].name = "Not named";
  EXPECT_EQ(ParseRecord(RecordText(other_value), Allowed()), std::nullopt);
  Record other_key = EveryKind();
  other_key.done.added_keys[0].path = "SOFTWARE\\Microsoft";
  EXPECT_EQ(ParseRecord(RecordText(other_key), Allowed()), std::nullopt);
  // Letter case of a key path does not matter, as in Windows.
  Record other_case = EveryKind();
  // Comparing with other_case also shows that the path comes back as the record spells it, not as
  // the names do.
  other_case.done.values[0].path = "SOFTWARE\\ea sports\\nhl 09";
  EXPECT_EQ(ParseRecord(RecordText(other_case), Allowed()), other_case);
}

TEST(RegistryNames, TextComesBackAndNamesCompareAsWindowsDoes) {
  const RegistryNames names = Allowed();
  EXPECT_EQ(RegistryNames::FromText(names.ToText()), names);
  EXPECT_TRUE(names.NamesValue(RegistryRoot::kCurrentUser, "software\\EA SPORTS\\nhl 09", ""));
  EXPECT_TRUE(
      names.NamesValue(RegistryRoot::kCurrentUser, "Software\\EA Sports\\NHL 09", "Tab\tName"));
  EXPECT_FALSE(
      names.NamesValue(RegistryRoot::kLocalMachine, "Software\\EA Sports\\NHL 09", "Language"))
      << "another root";
  // The parent of a named key is not itself named.
  EXPECT_FALSE(names.NamesValue(RegistryRoot::kCurrentUser, "Software\\EA Sports", "Language"));
  // The query's letter case is ignored, but the key comes back in the spelling it was added with.
  EXPECT_EQ(names.KeysAtOrBelow(RegistryRoot::kLocalMachine, "software\\ea sports"),
            (std::vector<std::string>{"SOFTWARE\\EA Sports\\NHL 09\\Mod"}));
  EXPECT_TRUE(names.KeysAtOrBelow(RegistryRoot::kLocalMachine, "SOFTWARE\\EA").empty())
      << "a key whose name only starts the same is not below it";
  EXPECT_TRUE(RegistryNames::FromText("").Empty());
}

// The first key has no RegistryRoot to go with its root name; the second has one but is marked as
// deleted. Empty() at the end shows that neither was kept.
TEST(RegistryNames, KeysOfOtherRootsAndDeletedKeysAreLeftOut) {
  RegistryNames names;
  names.Add({{.root_name = "HKEY_CLASSES_ROOT", .root = std::nullopt, .path = ".viv"},
             {.root_name = "HKEY_CURRENT_USER",
              .root = RegistryRoot::kCurrentUser,
              .path = "Software\\Old",
              .deleted = true}});
  EXPECT_TRUE(names.Empty());
}

TEST(RegistryNames, TextItDidNotMakeIsRefused) {
  // In turn: a root that is not accepted, a root without a path, a field too many, and backslashes
  // that start no known escape. Unlike ParseRecord, which returns nullopt, FromText throws.
  for (const char* text : {"HKCR\tSoftware\r\n", "HKCU\r\n", "HKCU\tSoftware\tName\tMore\r\n",
                           "HKCU\tbad\\escape\\q\r\n"}) {
    EXPECT_THROW(RegistryNames::FromText(text), Exception) << text;
  }
}

}  // namespace
