// The zlib floor of the extraction benchmark: the least work that unpacking a deflated ZIP
// archive can take. It streams the archive once through one reused 16 KiB read buffer,
// walks the local headers in file order, inflates every member with zlib and writes it,
// and does nothing else: no central directory, no CRC check (unless --crc), no timestamps,
// no attributes, no validation beyond what inflating needs.
//   zlib_floor [--crc] ARCHIVE OUTDIR
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kChunk = 16384;
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr size_t kLocalHeaderSize = 30;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "zlib_floor: %s\n", what.c_str());
  std::exit(1);
}

// The archive as a stream of bytes through one fixed buffer.
class Input {
 public:
  explicit Input(int fd) : fd_(fd) {}
  // Makes at least `n` (<= kChunk) bytes available at data(); false at the end of the file.
  bool Fill(size_t n) {
    if (end_ - start_ >= n) return true;
    std::memmove(buffer_, buffer_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    while (end_ < n) {
      const ssize_t got = read(fd_, buffer_ + end_, kChunk - end_);
      if (got < 0) Fail("read error");
      if (got == 0) return false;
      end_ += static_cast<size_t>(got);
    }
    return true;
  }
  // Whatever is buffered, reading more when nothing is; 0 at the end of the file.
  size_t Available() {
    if (start_ == end_ && !Fill(1)) return 0;
    return end_ - start_;
  }
  uint8_t* data() { return buffer_ + start_; }
  void Consume(size_t n) { start_ += n; }
  void Skip(size_t n) {
    while (n > 0) {
      const size_t here = Available();
      if (here == 0) Fail("archive ends early");
      const size_t step = here < n ? here : n;
      Consume(step);
      n -= step;
    }
  }

 private:
  int fd_;
  uint8_t buffer_[kChunk];
  size_t start_ = 0, end_ = 0;
};

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p) {
  return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16;
}

void WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put <= 0) Fail("write error");
    data += put;
    size -= static_cast<size_t>(put);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool check_crc = argc == 4 && std::strcmp(argv[1], "--crc") == 0;
  if (argc != 3 + (check_crc ? 1 : 0)) {
    std::fputs("usage: zlib_floor [--crc] ARCHIVE OUTDIR\n", stderr);
    return 2;
  }
  const std::string out_dir = argv[argc - 1];
  const int archive = open(argv[argc - 2], O_RDONLY);
  if (archive < 0) Fail("cannot open the archive");
  mkdir(out_dir.c_str(), 0777);

  Input in(archive);
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) Fail("inflateInit2");
  static uint8_t out[kChunk];
  while (in.Fill(kLocalHeaderSize) && U32(in.data()) == kLocalHeaderSignature) {
    const uint8_t* h = in.data();
    const uint16_t method = U16(h + 8);
    const uint32_t crc = U32(h + 14), compressed = U32(h + 18);
    const size_t name_length = U16(h + 26), extra_length = U16(h + 28);
    in.Consume(kLocalHeaderSize);
    if (!in.Fill(name_length)) Fail("archive ends early");
    const std::string name(reinterpret_cast<const char*>(in.data()), name_length);
    in.Consume(name_length);
    in.Skip(extra_length);

    const std::string path = out_dir + "/" + name;
    if (!name.empty() && name.back() == '/') {
      mkdir(path.c_str(), 0777);
      in.Skip(compressed);
      continue;
    }
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      mkdir((out_dir + "/" + name.substr(0, slash)).c_str(), 0777);
    }
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (file < 0) Fail("cannot create " + path);
    uLong running = crc32(0, nullptr, 0);
    if (method == 0) {
      for (size_t left = compressed; left > 0;) {
        const size_t here = in.Available();
        if (here == 0) Fail("archive ends early");
        const size_t step = here < left ? here : left;
        if (check_crc) running = crc32(running, in.data(), static_cast<uInt>(step));
        WriteAll(file, in.data(), step);
        in.Consume(step);
        left -= step;
      }
    } else if (method == 8) {
      inflateReset(&z);
      int status = Z_OK;
      while (status != Z_STREAM_END) {
        const size_t here = in.Available();
        if (here == 0) Fail("archive ends early");
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(here);
        do {
          z.next_out = out;
          z.avail_out = kChunk;
          status = inflate(&z, Z_NO_FLUSH);
          if (status == Z_BUF_ERROR) {  // no progress: needs more input
            status = Z_OK;
            break;
          }
          if (status != Z_OK && status != Z_STREAM_END)
            Fail("inflate: " + std::string(zError(status)));
          const size_t produced = kChunk - z.avail_out;
          if (check_crc) running = crc32(running, out, static_cast<uInt>(produced));
          WriteAll(file, out, produced);
        } while (z.avail_out == 0 && status != Z_STREAM_END);
        in.Consume(here - z.avail_in);
      }
    } else {
      Fail("unsupported method in " + name);
    }
    close(file);
    if (check_crc && running != crc) Fail("CRC mismatch in " + name);
  }
  inflateEnd(&z);
  close(archive);
  return 0;
}
