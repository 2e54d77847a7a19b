/*
 * Checks the memory and file streams: sizes, zero-filled gaps, short reads, the reads and seeks
 * that throw EReadError, copying between streams, and the message given when a file cannot be
 * opened.
 */
#include "QEL.Classes.Stream.h"
#include "QEL.Utils.Stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

TEST(MemoryStream, ReadWriteSeekAndGaps) {
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.GetSize(), 5);
  s.SetPosition(8);  // writing past the end fills the gap with zeros
  s.WriteBuffer("!", 1);
  ASSERT_EQ(s.GetSize(), 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.Memory()), 9), std::string("hello\0\0\0!", 9));
  s.SetPosition(3);
  char buf[10] = {};
  // Nine bytes with the position at 3 leave six to read.
  EXPECT_EQ(s.Read(buf, 10), 6);  // a read past the end returns what is there
  // The read left the position at 9, so -10 would land at -1.
  EXPECT_THROW(s.Seek(-10, TSeekOrigin::soCurrent), EReadError);
  s.SetPosition(7);
  // Only two bytes remain after position 7, and ReadBuffer requires all three.
  EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
  s.SetSize(2);
  // Shrinking below the position moves the position to the new end.
  EXPECT_EQ(s.GetPosition(), 2);
}

TEST(MemoryStream, CopyFromChecksTheSource) {
  TMemoryStream src, dst;
  src.WriteBuffer("abcdef", 6);
  src.SetPosition(2);
  EXPECT_EQ(dst.CopyFrom(src, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst.Memory()), 4), "cdef");
  src.SetPosition(4);
  // At position 4 only two of six bytes remain; a negative count throws too.
  EXPECT_THROW(dst.CopyFrom(src, 3), EReadError);
  EXPECT_THROW(dst.CopyFrom(src, -1), EReadError);
}

TEST(FileStream, CreateReadAndOpenError) {
  auto dir = std::filesystem::temp_directory_path() / ("orvo-stream-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string name = (dir / "f.bin").string();
  {
    TQELFileStream f(name, fmCreate);
    f.WriteBuffer("12345", 5);
    f.Close();
  }
  TMemoryStream m;
  m.LoadFromFile(name);
  EXPECT_EQ(m.GetSize(), 5);
  TQELFileStream r(name, fmOpenRead);
  EXPECT_EQ(r.GetSize(), 5);
  r.SetPosition(3);
  char buf[4];
  // Position 3 of a five-byte file leaves two bytes.
  EXPECT_EQ(r.Read(buf, 4), 2);
  try {
    TQELFileStream missing((dir / "none").string(), fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file \"" + (dir / "none").string() + "\". "),
              std::string::npos)
        << e.what();
  }
  std::filesystem::remove_all(dir);
}
