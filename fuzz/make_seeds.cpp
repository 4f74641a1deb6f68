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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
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
