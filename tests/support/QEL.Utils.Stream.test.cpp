#include "QEL.Utils.Stream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>

#include "QEL.SysUtils.h"
#include "QEL.Utils.FileSystem.h"
#include "TestSandbox.h"

namespace {

class StreamTest : public TestSandbox {};

TEST_F(StreamTest, OpenFailuresRaiseTheFileOpenError) {
  std::string missing = Work("missing.txt");
  try {
    qeStreamCreateReader(missing);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + missing + "\". No such file or directory");
  }
  WriteText(Work("ro.txt"), "old");
  qeFileSetAttr(Work("ro.txt"), platform::attr::ReadOnly);
  EXPECT_THROW(qeStreamCreateWriter(Work("ro.txt")), EFOpenError);
  TQELBufferedFileStreamPtr s;
  EXPECT_FALSE(qeStreamTryCreateWriter(Work("ro.txt"), s));
  EXPECT_FALSE(s);
  EXPECT_FALSE(qeStreamTryCreateWriter(Work("no/such/folder/x"), s));
  EXPECT_EQ(ReadText(Work("ro.txt")), "old");
}

TEST_F(StreamTest, BufferedWriteReadSeekRoundTrip) {
  std::string data;
  for (int i = 0; i < 700000; ++i) data += char('a' + i % 26);
  {
    TQELBufferedFileStreamPtr w;
    ASSERT_TRUE(qeStreamTryCreateWriter(Work("big.bin"), w));
    EXPECT_EQ(w->BufferSize(), 262144u);
    w->WriteBuffer(data.data(), 100);
    EXPECT_EQ(w->GetPosition(), 100);
    w->WriteBuffer(data.data() + 100, std::int64_t(data.size() - 100));
    EXPECT_EQ(w->GetSize(), std::int64_t(data.size()));
    w->Close();
  }
  EXPECT_EQ(ReadText(Work("big.bin")), data);
  auto r = qeStreamCreateReader(Work("big.bin"));
  std::string part(10, '\0');
  r->ReadBuffer(part.data(), 10);
  EXPECT_EQ(part, data.substr(0, 10));
  EXPECT_EQ(r->GetPosition(), 10);
  r->SetPosition(300000);
  r->ReadBuffer(part.data(), 10);
  EXPECT_EQ(part, data.substr(300000, 10));
  std::string rest(data.size(), '\0');
  EXPECT_EQ(r->Read(rest.data(), std::int64_t(rest.size())), std::int64_t(data.size() - 300010));
  EXPECT_THROW(r->ReadBuffer(part.data(), 1), Exception);
  EXPECT_EQ(r->Seek(-5, qsoEnd), std::int64_t(data.size() - 5));
}

TEST_F(StreamTest, SharingBetweenOpens) {
  WriteText(Work("shared.bin"), "content");
  TQELFileStream holder(Work("shared.bin"), fmOpenRead | fmShareDenyWrite);
  TQELBufferedFileStreamPtr w;
  EXPECT_FALSE(qeStreamTryCreateWriter(Work("shared.bin"), w));  // locked against writing
  EXPECT_EQ(ReadText(Work("shared.bin")), "content");
  auto r = qeStreamCreateReader(Work("shared.bin"));  // deny-none readers still get in
  EXPECT_EQ(r->GetSize(), 7);
  TQELFileStream exclusive(Work("new.bin"), fmCreate);
  EXPECT_THROW(qeStreamCreateReader(Work("new.bin")), EFOpenError);
}

// A last write that fails is reported by Close, and the handle is released
// anyway so that the caller can remove what was left.
// A file-size limit makes the last write fail the way a full disk does.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }

private:
  rlimit saved_{};
  sighandler_t oldHandler_;
};

TEST_F(StreamTest, CloseReportsTheLastWriteAndReleasesTheHandle) {
  WriteText(Work("old.txt"), "the old text");
  {
    TQELBufferedFileStream s(Work("old.txt"), fmCreate);
    TStream& stream = s;  // used through the family's interface
    stream.WriteBuffer("0123456789", 10);
    FileSizeLimit limit(4);
    EXPECT_THROW(s.Close(), EOSError);
    EXPECT_FALSE(s.Handle().IsOpen());
    EXPECT_NO_THROW(s.Close());
  }
  // The failed replacement left the old file whole, and nothing beside it.
  EXPECT_EQ(ReadText(Work("old.txt")), "the old text");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Work("")), {}), 1);
}

// A created file replaces its target only when it is closed: a write cut
// short by an exception, or a stream dropped, never leaves a partial file.
TEST_F(StreamTest, CreatedFilesReplaceTheTargetOnlyWhenClosed) {
  WriteText(Work("keep.txt"), "whole");
  chmod(Work("keep.txt").c_str(), 0640);
  {
    TQELBufferedFileStreamPtr w = qeStreamCreateWriter(Work("keep.txt"));
    w->WriteBuffer("partial", 7);
    w->Flush();
    EXPECT_EQ(ReadText(Work("keep.txt")), "whole");
  }  // dropped without Close
  EXPECT_EQ(ReadText(Work("keep.txt")), "whole");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Work("")), {}), 1);

  TQELBufferedFileStreamPtr w = qeStreamCreateWriter(Work("keep.txt"));
  w->WriteBuffer("new", 3);
  w->Close();
  EXPECT_EQ(ReadText(Work("keep.txt")), "new");
  struct stat st;
  ASSERT_EQ(stat(Work("keep.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "a replaced file keeps its permission bits";
  w = qeStreamCreateWriter(Work("fresh.txt"));
  w->Close();
  ASSERT_EQ(stat(Work("fresh.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "whatever the umask";
}

// FIFOs, sockets and devices are never opened as files: no read or write
// waits on them, and nothing is written to a device.
TEST_F(StreamTest, OnlyRegularFilesAreStreams) {
  ASSERT_EQ(mkfifo(Work("fifo").c_str(), 0644), 0);
  for (const std::string& path : {Work("fifo"), std::string("/dev/null")}) {
    try {
      qeStreamCreateReader(path);
      ADD_FAILURE() << path;
    } catch (const EFOpenError& e) {
      EXPECT_NE(e.Message().find("Not a regular file"), std::string::npos) << e.Message();
    }
    TQELBufferedFileStreamPtr s;
    EXPECT_FALSE(qeStreamTryCreateWriter(path, s)) << path;
    EXPECT_THROW(TQELFileStream(path, fmOpenWrite), EFOpenError) << path;
  }
}

}  // namespace
