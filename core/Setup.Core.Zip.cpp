#include "Setup.Core.Zip.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Platform.h"
#include "QEL.Text.h"
#include "QEL.Utils.FileSystem.h"
#include "Setup.Core.Errors.h"
#include "Setup.Core.Log.h"

namespace {

constexpr std::size_t kReadChunk = 256 * 1024;  // bytes read from a file, and judged, at a time
constexpr std::size_t kJudgedFrom = 4096;        // smaller pieces are always compressed
constexpr std::size_t kJudgedBytes = 64 * 1024;  // how much of a piece is counted, in 4 samples
constexpr double kIncompressible = 7.8;         // bits per byte above which a piece is stored

// One file being archived. The archive library reads it through ReadSource
// while the archive is closed, and is handed the entry already compressed.
// Each piece read is judged on its own: Deflate at level 1 where it can
// shrink, Deflate's stored blocks where it cannot (media, archives, the
// packages inside the uninstaller), which cost a copy instead of a search.
// A file that mixes both (a program's head, then its packed data) gets each
// its due. Either way the entry is Deflate (method 8) and any ZIP reader
// takes it.
struct TItemSource {
  TSetupZipWriter* writer = nullptr;
  size_t index = 0;
  std::string path;
  std::uint64_t size = 0;  // as found when the entry was added
  std::int64_t modified = 0;
  std::uint64_t done = 0;  // bytes read so far
  bool reported = false;
  std::unique_ptr<platform::File> file;
  zip_error_t error;
  int osError = 0;
  std::string failure;  // "" while all is well
  // The compression of the entry: set up with the first bytes read.
  z_stream z{};
  bool deflating = false;
  int level = 1;  // the level of the piece being compressed
  bool ended = false;  // the compressed entry is complete
  std::vector<unsigned char> chunk;
  uLong crc = 0;
  std::uint64_t compressed = 0;

  void EndDeflate() {
    if (deflating) deflateEnd(&z);
    deflating = false;
  }
  // Gives back what reading the file took: the archive holds thousands of
  // these at once.
  void Release() {
    file.reset();
    EndDeflate();
    std::vector<unsigned char>().swap(chunk);
  }
};

zip_int64_t Fail(TItemSource& s, int ze, int os, const std::string& text) {
  s.osError = os;
  if (s.failure.empty()) s.failure = text;
  zip_error_set(&s.error, ze, os);
  return -1;
}

// Whether Deflate cannot shrink the piece: the bytes' order-0 entropy, from
// samples spread over it, is so close to 8 bits that Huffman codes gain
// little, and data that dense (compressed or encrypted) has no repeats for
// the matcher either. Deflate's search costs most exactly there.
bool LooksIncompressible(const unsigned char* data, std::size_t size) {
  if (size < kJudgedFrom) return false;
  constexpr int kSamples = 4;
  const std::size_t piece = std::min(size, kJudgedBytes) / kSamples;
  std::uint32_t counts[256] = {};
  for (int i = 0; i < kSamples; ++i) {
    const unsigned char* p = data + (size - piece) * std::size_t(i) / (kSamples - 1);
    for (std::size_t k = 0; k < piece; ++k) ++counts[p[k]];
  }
  const double n = double(piece * kSamples);
  double bits = 0;
  int seen = 0;
  for (std::uint32_t c : counts) {
    if (!c) continue;
    ++seen;
    bits -= double(c) * std::log2(double(c) / n);
  }
  // Counting underestimates the entropy of a sample; the Miller-Madow term
  // corrects for it.
  const double entropy = bits / n + double(seen - 1) / (2 * n * std::log(2.0));
  return entropy > kIncompressible;
}

// Fills the next piece of the file into the compressor; false (with the
// failure recorded) when the file cannot be read or has become shorter.
bool ReadNextChunk(TItemSource& s) {
  const std::size_t want = std::size_t(std::min<std::uint64_t>(kReadChunk, s.size - s.done));
  const std::int64_t n = s.file->Read(s.chunk.data(), std::int64_t(want));
  if (n < 0) {
    const int code = errno;
    Fail(s, ZIP_ER_READ, code, platform::ErrorMessage(code));
    return false;
  }
  if (n == 0) {
    Fail(s, ZIP_ER_READ, 0,
         "The file became shorter while it was archived (" + std::to_string(s.done) + " of " + std::to_string(s.size) +
             " bytes read)");
    return false;
  }
  s.crc = crc32(s.crc, s.chunk.data(), uInt(n));
  s.done += std::uint64_t(n);
  // The compressor ends the previous piece's block when the level changes.
  // Without room to do that it keeps its level for this piece, which costs
  // only time or size.
  const int level = LooksIncompressible(s.chunk.data(), std::size_t(n)) ? 0 : 1;
  if (level != s.level && deflateParams(&s.z, level, Z_DEFAULT_STRATEGY) == Z_OK) s.level = level;
  s.z.next_in = s.chunk.data();
  s.z.avail_in = uInt(n);
  return true;
}

zip_int64_t ReadSource(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& s = *static_cast<TItemSource*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      s.done = 0;
      s.crc = crc32(0, nullptr, 0);
      s.compressed = 0;
      s.ended = false;
      s.EndDeflate();
      s.z = z_stream{};
      s.chunk.resize(kReadChunk);
      s.file = std::make_unique<platform::File>();
      // Shared lock: writers of this program wait until the file is read.
      if (!s.file->Open(s.path, platform::Access::Read, platform::Share::Read, false)) {
        const int code = errno;
        s.file.reset();
        return Fail(s, ZIP_ER_OPEN, code, platform::ErrorMessage(code));
      }
      return 0;
    }
    case ZIP_SOURCE_READ: {
      if (s.writer->Cancelled && s.writer->Cancelled()) return Fail(s, ZIP_ER_CANCELLED, 0, "Operation aborted");
      if (s.ended || len == 0) return 0;
      s.z.next_out = static_cast<unsigned char*>(data);
      s.z.avail_out = uInt(std::min<zip_uint64_t>(len, 1u << 30));
      const uInt room = s.z.avail_out;
      while (s.z.avail_out > 0 && !s.ended) {
        if (!s.deflating) {
          s.level = 1;
          if (deflateInit2(&s.z, s.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return Fail(s, ZIP_ER_MEMORY, 0, "The compressor cannot be set up");
          s.deflating = true;
        }
        // What grew after the file was listed is not archived.
        if (s.z.avail_in == 0 && s.done < s.size && !ReadNextChunk(s)) return -1;
        const int rc = deflate(&s.z, s.done == s.size ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_END) s.ended = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(s, ZIP_ER_INTERNAL, 0, "The compressor failed");
      }
      const zip_int64_t produced = zip_int64_t(room - s.z.avail_out);
      s.compressed += std::uint64_t(produced);
      return produced;
    }
    case ZIP_SOURCE_CLOSE:
      s.Release();
      if (s.done == s.size && s.ended && s.failure.empty() && !s.reported) {
        s.reported = true;
        if (s.writer->OnFileDone) s.writer->OnFileDone(s.index);
      }
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = s.size;
      st->mtime = time_t(s.modified);
      st->comp_method = ZIP_CM_DEFLATE;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD;
      // Known once the entry has been read whole.
      if (s.ended) {
        st->crc = zip_uint32_t(s.crc);
        st->comp_size = s.compressed;
        st->valid |= ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
      }
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s.error, data, len);
    case ZIP_SOURCE_FREE:
      s.Release();
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::string ZipErrorText(zip_error_t* error) { return zip_error_strerror(error); }

std::string TempNameFor(const std::string& name) {
  // Eight hex digits of a fresh GUID: the leftover pattern of the file layer.
  std::string guid = platform::NewGuid(), hex;
  for (char c : guid)
    if (std::isxdigit(static_cast<unsigned char>(c)) && hex.size() < 8) hex += char(std::toupper(c));
  return "." + name + ".~" + hex;
}

// Reopens the archive with libzip's consistency check and compares its
// entries with the list; "" when they agree.
std::string Verify(const std::string& path, const std::vector<TSetupZipItem>& items,
                   const std::vector<TItemSource>& sources) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = ZipErrorText(&e);
    zip_error_fini(&e);
    return text;
  }
  std::string problem;
  if (zip_get_num_entries(za, 0) != zip_int64_t(items.size())) {
    problem = "The archive holds " + std::to_string(zip_get_num_entries(za, 0)) + " entries instead of " +
              std::to_string(items.size());
  }
  for (size_t i = 0; problem.empty() && i < items.size(); ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        !(st.valid & ZIP_STAT_NAME) || st.size != sources[i].size || items[i].Name != st.name)
      problem = "The archive's entry for \"" + items[i].Source + "\" does not match the file";
  }
  zip_discard(za);
  return problem;
}

// The private folder an archive is made in, and whatever is in it: the
// archive under its temporary name and the archive library's own files.
void RemoveStaging(const std::string& staging) {
  platform::DirReader dir;
  if (dir.Open(staging)) {
    platform::DirEntry entry;
    std::vector<std::string> names;
    while (dir.Next(entry))
      if (!(entry.info.attributes & platform::attr::Directory)) names.push_back(entry.name);
    dir.Close();
    for (const auto& name : names) platform::DeleteFile(staging + name);
  }
  platform::RemoveFolder(staging);
}

constexpr const char* kStagingPrefix = "setup-backup";

// Test seam: in a sandbox (SETUP_SYSROOT), SETUP_TEST_DAMAGE_ARCHIVE=1 cuts
// the finished archive short before it is read back, as a disk that lost
// its last writes would leave it.
void DamageForTest(const std::string& path) {
  const char* damage = std::getenv("SETUP_TEST_DAMAGE_ARCHIVE");
  if (!damage || std::string(damage) != "1" || platform::SysRoot().empty()) return;
  platform::File f;
  if (f.Open(path, platform::Access::ReadWrite, platform::Share::None, false)) f.Truncate(f.Size() / 2);
}

}  // namespace

void TSetupZipWriter::RemoveLeftovers(const std::string& folder) {
  platform::RemoveTempLeftovers(folder, false);
  // The archive library's own temporary file of an interrupted close:
  // ".<name>.zip.~XXXXXXXX.<suffix>".
  platform::DirReader dir;
  if (!dir.Open(folder)) return;
  platform::DirEntry entry;
  std::vector<std::string> names, stagings;
  while (dir.Next(entry)) {
    if ((entry.info.attributes & platform::attr::Directory) && !(entry.info.attributes & platform::attr::SymLink) &&
        entry.name.rfind(std::string(".") + kStagingPrefix + ".~", 0) == 0)
      stagings.push_back(entry.name);
    if (entry.info.attributes & (platform::attr::Directory | platform::attr::SymLink | platform::attr::System))
      continue;
    if (!entry.name.empty() && entry.name[0] == '.' && entry.name.find(".zip.~") != std::string::npos)
      names.push_back(entry.name);
  }
  dir.Close();
  for (const auto& name : names) platform::DeleteFile(folder + name);
  for (const auto& name : stagings) RemoveStaging(folder + name + "/");
}

void TSetupZipWriter::Write(const std::string& folder, const std::string& fileName,
                            const std::vector<TSetupZipItem>& items) {
  const std::string target = folder + fileName;
  // The archive holds the users' private files: it is made inside a folder
  // that only root can enter, so neither it nor the archive library's own
  // temporary file (made with the process's umask) can be read by others
  // before it is complete; then it gets its mode and is renamed into place.
  const std::string staging = platform::CreatePrivateFolder(folder, kStagingPrefix);
  if (staging.empty()) throw EInstallerBackupError(target + "\r\n" + platform::ErrorMessage(errno));
  struct StagingGuard {
    std::string path;
    ~StagingGuard() { RemoveStaging(path); }
  } stagingGuard{staging};
  const std::string temp = staging + TempNameFor(fileName);
  std::vector<TItemSource> sources(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    TItemSource& s = sources[i];
    s.writer = this;
    s.index = i;
    s.path = items[i].Source;
    zip_error_init(&s.error);
    platform::FileInfo info;
    if (platform::GetFileInfo(s.path, info)) {
      s.size = info.size;
      s.modified = info.modified;
    }
  }
  struct Cleanup {
    std::vector<TItemSource>& sources;
    ~Cleanup() {
      for (auto& s : sources) zip_error_fini(&s.error);
    }
  } cleanup{sources};

  int code = 0;
  zip_t* za = zip_open(temp.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const std::string text = ZipErrorText(&e);
    zip_error_fini(&e);
    throw EInstallerBackupError(target + "\r\n" + text);
  }
  auto abandon = [&](const std::string& text) {
    zip_discard(za);
    throw EInstallerBackupError(target + "\r\n" + text);
  };
  for (size_t i = 0; i < items.size(); ++i) {
    zip_source_t* src = zip_source_function(za, ReadSource, &sources[i]);
    if (!src) abandon(zip_strerror(za));
    // A name that is no UTF-8 is stored as it is, without the UTF-8 flag:
    // readers take such names as code page 437, which maps every byte to a
    // character of its own, so the bytes come back exactly.
    const zip_int64_t index = zip_file_add(za, items[i].Name.c_str(), src,
                                           IsValidUtf8(items[i].Name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437);
    if (index < 0) {
      zip_source_free(src);
      abandon(items[i].Name + ": " + zip_strerror(za));
    }
    // The source hands over Deflate data of its own (see TItemSource): the
    // library copies it as it is.
    if (zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, 1) != 0) abandon(zip_strerror(za));
  }
  if (zip_close(za) != 0) {
    const std::string text = zip_strerror(za);
    zip_discard(za);
    for (const TItemSource& s : sources) {
      if (s.failure.empty()) continue;
      if (s.failure == "Operation aborted") throw EAbort();
      throw ESetupZipItemError(s.index, s.osError, s.failure);
    }
    throw EInstallerBackupError(target + "\r\n" + text);
  }
  DamageForTest(temp);
  const std::string problem = Verify(temp, items, sources);
  if (!problem.empty()) {
    platform::DeleteFile(temp);
    throw EInstallerBackupError(target + "\r\n" + problem);
  }
  {
    // The archive library makes its file with the process's umask.
    platform::File f;
    if (!f.Open(temp, platform::Access::Read, platform::Share::Read, false) || !f.SetMode(Mode)) {
      const int err = errno;
      f.Close();
      platform::DeleteFile(temp);
      throw EInstallerBackupError(target + "\r\n" + platform::ErrorMessage(err));
    }
  }
  // Two runs in the same second name their archives alike: the later one
  // gets a number, never the earlier one's place.
  std::string placed = target;
  bool moved = platform::MoveFile(temp, placed);
  for (int n = 2; !moved && errno == EEXIST && n < 100; ++n) {
    placed = qeChangeFileExt(target, "") + " (" + std::to_string(n) + ")" + qeExtractFileExt(target);
    moved = platform::MoveFile(temp, placed);
  }
  if (!moved) {
    const int err = errno;
    platform::DeleteFile(temp);
    throw EInstallerBackupError(target + "\r\n" + platform::ErrorMessage(err));
  }
  if (SetupLogging()) SetupLog("Backup archive: " + placed + " (" + std::to_string(items.size()) + " entries)");
}
