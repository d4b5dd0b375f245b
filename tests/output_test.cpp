#include "output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.hpp"
#include "error.hpp"

namespace alkit {
namespace {

using test::read_file;
using test::TempDir;

// Outputs written behind share one thread: each file still gets its bytes in order, through full
// buffers, lines longer than the buffer and records alike.
TEST(WriteBehind, EachFileGetsItsBytesInOrder) {
  TempDir dir;
  std::vector<std::string> expected(3);
  {
    WriteBehind writer;
    std::vector<OutFile> files;
    for (int i = 0; i < 3; ++i) {
      files.push_back(OutFile::open(dir.path() + "/out-" + std::to_string(i), "Can't open ", 1,
                                    64 + 32 * static_cast<size_t>(i)));
      files.back().hand_writes_to(writer);
    }
    for (int n = 0; n < 5000; ++n) {
      OutFile& file = files[static_cast<size_t>(n * 7 % 3)];
      std::string& text = expected[static_cast<size_t>(n * 7 % 3)];
      std::string line = std::to_string(n) + std::string(static_cast<size_t>(n % 150), 'x');
      if (n % 11 == 0) {
        file.write_record(line, ", 1\n");
        text += line + ", 1\n";
      } else {
        file.write_line(line);
        text += line + "\n";
      }
    }
    for (OutFile& file : files) file.close();
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(read_file(dir.path() + "/out-" + std::to_string(i)),
              expected[static_cast<size_t>(i)]);
}

// A write that fails on the writer's thread is reported by the next hand-over or close of any of
// its files, as the failure of the file it was written to.
TEST(WriteBehind, ReportsTheFirstFailedWrite) {
  TempDir dir;
  WriteBehind writer;
  OutFile full = OutFile::open("/dev/full", "Can't open ", 1, 64);
  OutFile good = OutFile::open(dir.path() + "/good", "Can't open ", 1, 64);
  full.hand_writes_to(writer);
  good.hand_writes_to(writer);
  // 40 bytes twice hand the first 40 over: good's buffer is queued behind full's, so its close
  // waits for the failure at the latest.
  full.write(std::string(40, 'x'));
  full.write(std::string(40, 'x'));
  const std::string message = "Write error on /dev/full: No space left on device\n";
  try {
    good.write(std::string(40, 'y'));
    good.write(std::string(40, 'y'));
    good.close();
    FAIL() << "the lost write went unreported";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), message);
    EXPECT_EQ(e.status(), 1);
  }
  try {
    full.close();
    FAIL() << "the lost write went unreported";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// Files given up without close() while their buffers are being written wait for them before the
// buffers go.
TEST(WriteBehind, FilesDroppedUnclosedLeaveWhatWasWritten) {
  TempDir dir;
  std::string text;
  {
    WriteBehind writer;
    OutFile file = OutFile::open(dir.path() + "/out", "Can't open ", 1, 64);
    file.hand_writes_to(writer);
    for (int n = 0; n < 1000; ++n) {
      file.write_line(std::to_string(n));
      text += std::to_string(n) + "\n";
    }
  }
  EXPECT_EQ(read_file(dir.path() + "/out"), text);
}

#ifndef NDEBUG
// Builds with assertions stop a WriteBehind that would end before a file handed to it.
TEST(WriteBehindDeathTest, StopsWhenAFileOutlivesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  EXPECT_DEATH(
      {
        std::optional<OutFile> file;
        {
          WriteBehind writer;
          file.emplace(OutFile::open(dir.path() + "/out", "Can't open ", 1));
          file->hand_writes_to(writer);
        }
      },
      "must outlive");
}
#endif

}  // namespace
}  // namespace alkit
