/*
 * Builds a list of registry keys with their value names, answers questions about it, and turns it
 * into text and back. PayloadRegistryNames fills the list either from a ready-made text resource
 * through FromText, or by taking the registry file out of each payload archive, parsing it and
 * passing the result to Add. Both ways go through KeyFor, which keeps one entry for each root and
 * path.
 */
#include "install/registry/registry_names.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/errors.h"
#include "base/messages.h"
#include "base/tab_fields.h"
#include "install/game_files.h"
#include "install/zip/reader.h"

namespace install {
namespace {

using platform::RegistryRoot;

std::string RootField(RegistryRoot root) {
  return root == RegistryRoot::kLocalMachine ? "HKLM" : "HKCU";
}

// `path` is `top` or lies below it.
bool AtOrBelow(std::string_view path, std::string_view top) {
  if (path.size() < top.size()) return false;
  if (!base::EqualsIgnoringAsciiCase(path.substr(0, top.size()), top)) return false;
  // The character after the prefix must be a separator: "Software\Game" covers
  // "Software\Game\Video" but not "Software\Game2", which has "2" at index 13.
  return path.size() == top.size() || path[top.size()] == '\\';
}

}  // namespace

// Finds the key ignoring ASCII case, or appends it, so the spelling seen first stays. The
// reference points into keys_; a later call that appends a key can invalidate it.
RegistryNames::Key& RegistryNames::KeyFor(RegistryRoot root, std::string_view path) {
  for (Key& key : keys_) {
    if (key.root == root && base::EqualsIgnoringAsciiCase(key.path, path)) return key;
  }
  return keys_.emplace_back(Key{root, std::string(path), {}});
}

void RegistryNames::Add(const std::vector<RegFileKey>& keys) {
  for (const RegFileKey& key : keys) {
    // An empty path is the root itself. FromText refuses a line without a path, so such a key must
    // not get into the list.
    if (!key.root || key.deleted || key.path.empty()) continue;
    Key& known = KeyFor(*key.root, key.path);
    for (const std::string& name : key.value_names) {
      // NamesValue ignores case, so "Width" followed by "width" leaves one name, in the first
      // spelling.
      if (!NamesValue(*key.root, key.path, name)) known.values.push_back(name);
    }
  }
}

bool RegistryNames::NamesValue(RegistryRoot root, std::string_view path,
                               std::string_view name) const {
  return std::any_of(keys_.begin(), keys_.end(), [&](const Key& key) {
    return key.root == root && base::EqualsIgnoringAsciiCase(key.path, path) &&
           std::any_of(key.values.begin(), key.values.end(), [&](const std::string& value) {
             return base::EqualsIgnoringAsciiCase(value, name);
           });
  });
}

std::vector<std::string> RegistryNames::KeysAtOrBelow(RegistryRoot root,
                                                      std::string_view path) const {
  std::vector<std::string> found;
  if (path.empty()) return found;
  for (const Key& key : keys_) {
    if (key.root == root && AtOrBelow(key.path, path)) found.push_back(key.path);
  }
  return found;
}

std::string RegistryNames::ToText() const {
  std::string text;
  for (const Key& key : keys_) {
    // The line for the key alone lets a key without values survive the round trip through
    // FromText.
    text += base::JoinFields({RootField(key.root), key.path});
    for (const std::string& value : key.values) {
      text += base::JoinFields({RootField(key.root), key.path, value});
    }
  }
  return text;
}

RegistryNames RegistryNames::FromText(std::string_view text) {
  RegistryNames names;
  base::ForEachLine(text, [&](std::string_view line) {
    if (line.empty()) return;
    const auto fields = base::SplitFields(line);
    const bool root_ok = fields && ((*fields)[0] == "HKCU" || (*fields)[0] == "HKLM");
    if (!root_ok || fields->size() < 2 || fields->size() > 3 || (*fields)[1].empty()) {
      throw Exception(std::string(messages::kRegistryNamesDamaged));
    }
    const RegistryRoot root =
        (*fields)[0] == "HKLM" ? RegistryRoot::kLocalMachine : RegistryRoot::kCurrentUser;
    // A value line carries its key too: KeyFor returns the entry the key line made, or makes it if
    // there was none.
    Key& key = names.KeyFor(root, (*fields)[1]);
    if (fields->size() == 3) key.values.push_back((*fields)[2]);
  });
  return names;
}

std::vector<uint8_t> RegistryFileOfPayload(platform::OsServices& os,
                                           std::span<const uint8_t> archive,
                                           const std::string& shown_name) {
  zip::ZipReader reader(os, archive, shown_name);
  return RegistryFileOfPayload(reader, reader.List());
}

std::vector<uint8_t> RegistryFileOfPayload(zip::ZipReader& reader,
                                           const std::vector<zip::Entry>& entries) {
  for (const zip::Entry& entry : entries) {
    // The whole member name is compared, so a file of that name inside a folder does not match.
    // The first match wins.
    if (base::EqualsIgnoringAsciiCase(entry.name, kRegistryFileName)) {
      return reader.ReadMember(entry);
    }
  }
  return {};
}

RegistryNames PayloadRegistryNames(platform::OsServices& os) {
  // A listing that is found is used alone: damaged text raises Exception instead of falling back
  // to the payloads.
  if (const auto listed = os.FindResource(kRegistryNamesResource, platform::kRcData)) {
    return RegistryNames::FromText(
        std::string_view(reinterpret_cast<const char*>(listed->data()), listed->size()));
  }
  RegistryNames names;
  for (const char* payload : kPayloadNames) {
    if (const auto bytes = os.FindResource(payload, platform::kRcData)) {
      names.Add(ParseRegFile(RegistryFileOfPayload(os, *bytes, payload)));
    }
  }
  return names;
}

}  // namespace install
