#include "QEL.Utils.Stream.h"

#include <gtest/gtest.h>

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
TEST_F(StreamTest, CloseReportsTheLastWriteAndReleasesTheHandle) {
  TQELBufferedFileStream s("/dev/full", fmOpenWrite);
  TStream& stream = s;  // used through the family's interface
  stream.WriteBuffer("x", 1);
  EXPECT_THROW(s.Close(), EOSError);
  EXPECT_FALSE(s.Handle().IsOpen());
  EXPECT_NO_THROW(s.Close());
}

}  // namespace
