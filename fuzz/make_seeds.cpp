// Writes the fuzzer's seed corpus into the folder named on the command line: small valid
// archives in the payloads' shape and in other layouts, and a few broken ones.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/zipwriter/zip_writer.h"

namespace {

zipwriter::Member Make(std::string name, std::string content, uint16_t method = 8) {
  zipwriter::Member m;
  m.name = std::move(name);
  m.data.assign(content.begin(), content.end());
  m.method = method;
  m.dos_date = zipwriter::DosDate(2017, 10, 11);
  m.dos_time = zipwriter::DosTime(20, 37, 54);
  return m;
}

void Save(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Seeds for zip_roundtrip_fuzzer: one deflated member of zeros or of 0xFF bytes whose size
// ends near a multiple of the reader's 16 KiB or 256 KiB buffers. The fuzzer reads its
// choices from the end of the input (FuzzedDataProvider), so the bytes below are its
// choices in the order it takes them, reversed: member count, folder levels, kind, [byte],
// boundary size (flag, unit, multiple, offset in two bytes), method, level, strategy, date.
void SaveRoundTripSeeds(const std::string& folder) {
  int index = 0;
  for (uint8_t kind : {0, 1}) {
    for (uint8_t unit_is_small : {0, 1}) {
      for (uint8_t multiple : {0, 1, 2}) {
        for (uint8_t offset : {13, 108, 235}) {  // sizes unit * (multiple + 1) + offset - 8
          std::vector<uint8_t> choices = {0, 0, kind};
          if (kind == 1) choices.push_back(0xFF);
          for (uint8_t b : {0, static_cast<int>(unit_is_small), static_cast<int>(multiple), 0,
                            static_cast<int>(offset), 1, 9, 0, 0, 0, 0}) {
            choices.push_back(b);
          }
          Save(folder, "boundary" + std::to_string(index++),
               std::vector<uint8_t>(choices.rbegin(), choices.rend()));
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: make_seeds FOLDER [ROUNDTRIP_FOLDER]\n");
    return 2;
  }
  const std::string folder = argv[1];
  if (argc == 3) SaveRoundTripSeeds(argv[2]);
  const std::string text =
      "[HKEY_CURRENT_USER\\Software\\EA Sports\\NHL 09]\r\n\"Language\"=\"en\"\r\n";

  Save(folder, "payload_shape.zip",
       zipwriter::WriteZip({Make("fmisc.viv", std::string(300, 'v')), Make("NHL 09.reg", text),
                            Make("sgsm4.cfg", "width=1920\r\nheight=1080\r\n")}));
  zipwriter::Member folder_member = Make("sub/", "", 0);
  folder_member.external_attributes = 0x10;
  zipwriter::Member unix_member = Make("sub/unix.sh", "#!/bin/sh\n");
  unix_member.version_made_by = 3 << 8 | 20;
  unix_member.external_attributes = 0100755u << 16;
  Save(folder, "folders_and_hosts.zip",
       zipwriter::WriteZip({folder_member, Make("sub/stored.txt", "stored", 0), unix_member}));
  Save(folder, "empty.zip", zipwriter::WriteZip({}));

  zipwriter::Member parent = Make("../escape.txt", "x");
  Save(folder, "parent_name.zip", zipwriter::WriteZip({Make("ok.txt", "ok"), parent}));
  zipwriter::Member bad_crc = Make("crc.txt", "crc");
  bad_crc.crc_override = 1;
  Save(folder, "bad_crc.zip", zipwriter::WriteZip({bad_crc}));

  std::vector<uint8_t> cut = zipwriter::WriteZip({Make("cut.txt", text + text + text)});
  cut.resize(cut.size() - 30);
  Save(folder, "truncated.zip", cut);
  return 0;
}
