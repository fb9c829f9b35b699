// A container held exclusively keeps metadata pages, the page a sequential write fills in
// part, and the part file's unaligned write ends in memory until it flushes. The file must
// end up byte for byte as when every write goes out at once, reads in between must see the
// held bytes, and a container opened for sharing must keep writing through.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "container/ContainerCheck.h"
#include "container/DirItem.h"
#include "container/KSFSError.h"
#include "container/KSingleFileSystem.h"
#include "container/PageFileManager.h"
#include "container/PageRun.h"
#include "container/crypto/BackgroundJob.h"
#include "container/crypto/Checksums.h"
#include "container/crypto/PageCipher.h"
#include "container/crypto/PageWorkers.h"
#include "container/parts/KSFSDiskFile.h"
#include "tests/container/TempDir.h"

namespace ksfs {
namespace {

constexpr std::uint16_t kReadWriteExclusive = kOpenReadWrite | kOpenExclusive;
constexpr std::uint16_t kReadShared = 0x40;

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Geometry {
  std::int32_t pageSize;
  std::int32_t extent;
};

// One random step applied to both containers alike; false when the two disagree.
class Twins {
 public:
  Twins(const std::string& held, const std::string& shared, Geometry g, const char* password,
        std::size_t limit)
      : held_(std::make_unique<TKSingleFileSystem>(held, -1, g.extent, g.pageSize, false, password,
                                                   kReadWriteExclusive)),
        shared_(std::make_unique<TKSingleFileSystem>(shared, -1, g.extent, g.pageSize, false, password,
                                                     kOpenReadWrite)) {
    if (limit > 0) held_->PageFile().SetPendingLimit(limit);
  }

  TKSingleFileSystem& Held() { return *held_; }
  TKSingleFileSystem& Shared() { return *shared_; }
  void Close() {
    held_.reset();
    shared_.reset();
  }

  // Runs op on both and checks they answer alike.
  template <typename Op>
  void Both(Op op) {
    const auto a = op(*held_);
    const auto b = op(*shared_);
    ASSERT_EQ(a, b);
  }

 private:
  std::unique_ptr<TKSingleFileSystem> held_, shared_;
};

std::vector<std::uint8_t> ReadAll(TKSingleFileSystem& fs, const std::string& path) {
  const std::int32_t h = fs.FileOpen(path, kOpenReadWrite);
  if (h < 0) return {};
  std::vector<std::uint8_t> out(std::size_t(fs.FileSize(h)));
  out.resize(std::size_t(std::max(0, fs.FileRead(h, out.data(), std::int32_t(out.size())))));
  fs.FileClose(h);
  return out;
}

// Applies a seeded sequence of writes (long sequential ones in pieces, small ones anywhere,
// past the end), resizes, deletes and reads to both twins.
void RandomSteps(Twins& t, std::uint32_t seed, int steps) {
  std::mt19937 rng(seed);
  auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  const std::vector<std::string> names = {"a", "b", "dir\\c", "big", "e"};
  t.Both([](TKSingleFileSystem& fs) { return fs.CreateDir("dir"); });
  std::map<std::string, bool> exists;
  for (int step = 0; step < steps; ++step) {
    const std::string& name = names[pick(std::uint32_t(names.size()))];
    const std::uint32_t op = pick(12);
    if (op < 6) {
      // A run of writes on one handle: a sequential writer in pieces of up to 70 KB, or a
      // few scattered ones, possibly behind the end.
      const bool sequential = op < 3;
      const std::int64_t at = pick(90000);
      std::vector<std::vector<std::uint8_t>> pieces(1 + pick(sequential ? 6 : 3));
      for (auto& p : pieces) {
        p.resize(1 + pick(sequential ? 70000 : 3000));
        for (auto& b : p) b = std::uint8_t(pick(256));
      }
      const std::uint16_t mode = exists[name] ? kOpenReadWrite : kOpenCreate;
      exists[name] = true;
      t.Both([&](TKSingleFileSystem& fs) {
        const std::int32_t h = fs.FileOpen(name, mode);
        std::int64_t written = 0;
        if (h < 0) return std::int64_t(-1);
        fs.FileSeek(h, 0, at);
        for (const auto& p : pieces) {
          if (!sequential) fs.FileSeek(h, 0, std::int64_t(at + written * 7) % 100000);
          written += fs.FileWrite(h, p.data(), std::int32_t(p.size()));
        }
        fs.FileClose(h);
        return written;
      });
    } else if (op < 8 && exists[name]) {
      const std::int64_t size = pick(120000);
      t.Both([&](TKSingleFileSystem& fs) {
        const std::int32_t h = fs.FileOpen(name, kOpenReadWrite);
        const std::int64_t r = fs.FileSetSize(h, size);
        fs.FileClose(h);
        return r;
      });
    } else if (op < 9 && exists[name]) {
      exists[name] = false;
      t.Both([&](TKSingleFileSystem& fs) { return fs.FileDelete(name); });
    } else {
      // Reads in between see the held bytes.
      for (const std::string& n : names) t.Both([&](TKSingleFileSystem& fs) { return ReadAll(fs, n); });
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(WriteBack, HeldContainerEndsUpAsTheWriteThroughOne) {
  testing::TempDir dir;
  struct Case {
    Geometry g;
    const char* password;
    std::size_t limit;  // 0: the default
  };
  const Case cases[] = {
      {{4096, 8}, "", 0},     {{4096, 8}, "pw", 0},
      {{544, 2}, "", 0},      {{544, 2}, "pw", 3000},  // the held pages go out in the middle of operations
      {{4096, 8}, "", 20000},
  };
  // Item times come from a fixed clock, so both containers get the same stamps.
  struct FixedClock {
    FixedClock() {
      SetDirItemClock([]() -> std::uint64_t { return 133000000000000000ull; });
    }
    ~FixedClock() { SetDirItemClock(nullptr); }
  } clock;
  std::uint32_t seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.g.pageSize) + (c.password[0] ? " encrypted" : "") + " limit " +
                 std::to_string(c.limit));
    const std::string base = dir.File("base.edb");
    const std::string held = dir.File("held.edb");
    const std::string shared = dir.File("shared.edb");
    std::filesystem::remove(base);
    TKSingleFileSystem(base, -1, c.g.extent, c.g.pageSize, false, c.password, kOpenCreate);
    std::filesystem::copy_file(base, held, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(base, shared, std::filesystem::copy_options::overwrite_existing);
    Twins t(held, shared, c.g, c.password, c.limit);
    ASSERT_TRUE(t.Held().PageFile().WriteBack());
    ASSERT_FALSE(t.Shared().PageFile().WriteBack());
    RandomSteps(t, seed++, 50);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    if (c.limit == 0) {
      EXPECT_GT(t.Held().PageFile().PendingPageCount(), 0u);
    }
    t.Held().Flush();
    t.Shared().Flush();
    EXPECT_EQ(t.Held().PageFile().PendingPageCount(), 0u);
    const auto flushedHeld = FileBytes(held);
    const auto flushedShared = FileBytes(shared);
    t.Close();
    EXPECT_EQ(flushedHeld.size(), flushedShared.size());
    EXPECT_TRUE(flushedHeld == flushedShared) << "after Flush";
    EXPECT_TRUE(FileBytes(held) == FileBytes(shared)) << "after close";
    EXPECT_EQ(CheckContainer(held, c.password).problems, std::vector<std::string>{});
  }
}

TEST(WriteBack, OnlyAnExclusiveHoldDefersWrites) {
  testing::TempDir dir;
  const std::string file = dir.File("c.edb");
  const std::vector<std::uint8_t> bytes(20000, 7);
  {
    TKSingleFileSystem fs(file, -1, 8, 4096, false, "", kOpenCreate);
    EXPECT_TRUE(fs.PageFile().WriteBack());
    const std::int32_t h = fs.FileOpen("f", kOpenCreate);
    ASSERT_EQ(fs.FileWrite(h, bytes.data(), std::int32_t(bytes.size())), std::int32_t(bytes.size()));
    fs.FileClose(h);
    EXPECT_GT(fs.PageFile().PendingPageCount(), 0u);
    // Nobody else may open it meanwhile.
    EXPECT_THROW(TKSingleFileSystem(file, -1, 8, 4096, false, "", kReadShared), Exception);
  }
  // Shared for writing: every change is on disk at once for another reader.
  TKSingleFileSystem writer(file, -1, 8, 4096, false, "", kOpenReadWrite);
  EXPECT_FALSE(writer.PageFile().WriteBack());
  EXPECT_FALSE(writer.PageFile().SetWriteBack(true));
  const std::int32_t h = writer.FileOpen("g", kOpenCreate);
  ASSERT_EQ(writer.FileWrite(h, bytes.data(), 12345), 12345);
  EXPECT_EQ(writer.PageFile().PendingPageCount(), 0u);
  TKSingleFileSystem reader(file, -1, 8, 4096, false, "", kReadShared);
  EXPECT_EQ(ReadAll(reader, "g"), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 12345));
  EXPECT_EQ(ReadAll(reader, "f"), bytes);
  writer.FileClose(h);
  // Turning write-back off writes what is held.
  TKSingleFileSystem again(dir.File("d.edb"), -1, 8, 4096, false, "", kOpenCreate);
  const std::int32_t k = again.FileOpen("x", kOpenCreate);
  ASSERT_EQ(again.FileWrite(k, bytes.data(), 100), 100);
  ASSERT_GT(again.PageFile().PendingPageCount(), 0u);
  EXPECT_TRUE(again.PageFile().SetWriteBack(false));
  EXPECT_EQ(again.PageFile().PendingPageCount(), 0u);
  again.FileClose(k);
}

// The pages of a run are encrypted and decrypted side by side; each must come out as if
// done alone.
TEST(WriteBack, PagesEncryptedSideBySideMatchOneByOne) {
  for (const std::int32_t pages : {1, 3, 4, 17, 64}) {
    TPageFileManager m("side-by-side", kOpenCreate, "run-password", 1LL << 40, true, 4096, 8);
    const std::size_t stride = std::size_t(m.PageSize());
    const std::size_t payload = std::size_t(m.PayloadSize());
    std::vector<std::uint8_t> run(stride * std::size_t(pages));
    std::mt19937 rng{std::uint32_t(pages)};
    for (auto& b : run) b = std::uint8_t(rng());
    std::vector<std::uint8_t> alone = run;
    for (std::int32_t i = 0; i < pages; ++i)
      ASSERT_TRUE(m.EncodeBuffer(alone.data() + stride * std::size_t(i) + kPageHeaderSize,
                                 std::int32_t(payload), m.PageKey(), kEncryptionAES256));
    // Twice: the second run takes the workers' cached keys.
    for (int round = 0; round < 2; ++round) {
      std::vector<std::uint8_t> together = run;
      ASSERT_EQ(m.EncodePages(together.data(), pages, m.PageKey(), kEncryptionAES256), pages);
      EXPECT_TRUE(together == alone) << pages << " pages, round " << round;
    }
    // Opening the pages side by side checks and decrypts them to their targets (or in
    // place); pages that were never encrypted (zero-filled ones carry type 0 in an encrypted
    // container) are only copied. The checksums come from the encoding pass.
    std::vector<std::uint8_t> stored = alone;
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(pages));
    {
      std::vector<std::uint8_t> again = run;
      ASSERT_EQ(m.EncodePages(again.data(), pages, m.PageKey(), kEncryptionAES256, sums.data()), pages);
    }
    std::vector<TPageFileManager::TReadPage> open;
    std::vector<std::uint8_t> targets(payload * std::size_t(pages));
    for (std::int32_t i = 0; i < pages; ++i) {
      std::uint8_t* h = stored.data() + stride * std::size_t(i);
      const bool plain = i % 3 == 1;
      if (plain)
        std::copy(run.begin() + std::ptrdiff_t(stride * std::size_t(i) + kPageHeaderSize),
                  run.begin() + std::ptrdiff_t(stride * std::size_t(i) + kPageHeaderSize + payload),
                  h + kPageHeaderSize);
      const std::uint32_t sum =
          plain ? XorChecksum32(std::span<const std::uint8_t>(h + kPageHeaderSize, payload)) : sums[std::size_t(i)];
      EXPECT_EQ(sum, XorChecksum32(std::span<const std::uint8_t>(h + kPageHeaderSize, payload)));
      platform::StoreU32(h + phdr::kChecksum, sum);
      h[phdr::kEncryptionType] = plain ? kEncryptionNone : kEncryptionAES256;
      h[phdr::kChecksumType] = kChecksumXor32;
      // Every other page opens in place.
      open.push_back({h, i % 2 == 0 ? targets.data() + payload * std::size_t(i) : h + kPageHeaderSize});
    }
    const std::vector<std::uint8_t> pristine = stored;
    std::int32_t error = -1;
    ASSERT_EQ(m.OpenPages(open.data(), pages, std::int32_t(payload), m.PageKey(), &error), pages);
    EXPECT_EQ(error, kErrNone);
    for (std::int32_t i = 0; i < pages; ++i) {
      const std::size_t at = stride * std::size_t(i) + kPageHeaderSize;
      EXPECT_TRUE(std::equal(run.begin() + std::ptrdiff_t(at), run.begin() + std::ptrdiff_t(at + payload),
                             open[std::size_t(i)].target))
          << pages << " pages, page " << i;
    }
    // A page whose checksum is off, or of an unknown type, stops the count there.
    for (const bool badSum : {true, false}) {
      stored = pristine;
      std::uint8_t* last = stored.data() + stride * std::size_t(pages - 1);
      if (badSum) {
        last[kPageHeaderSize + 7] ^= 0x40;
      } else {
        last[phdr::kEncryptionType] = 9;
      }
      EXPECT_EQ(m.OpenPages(open.data(), pages, std::int32_t(payload), m.PageKey(), &error), pages - 1);
      EXPECT_EQ(error, badSum ? kErrChecksum : kErrDecrypt);
    }
    stored = pristine;
    EXPECT_EQ(m.OpenPages(open.data(), pages, std::int32_t(payload), "", &error), 0);
    EXPECT_EQ(error, kErrDecrypt) << "no key for the encrypted pages";
    std::vector<std::uint8_t> untouched = run;
    EXPECT_EQ(m.EncodePages(untouched.data(), pages, m.PageKey(), kEncryptionNone), pages);
    EXPECT_TRUE(untouched == run);
    EXPECT_EQ(m.EncodePages(untouched.data(), pages, "", kEncryptionAES256), 0);
    EXPECT_THROW(m.EncodePages(untouched.data(), pages, m.PageKey(), 7), EKSFSError);
  }
}

TEST(WriteBack, MessagesEncryptedTogetherMatchOneByOne) {
  const TPageCipher cipher("lanes");
  for (const std::size_t length : {std::size_t(4064), std::size_t(1000), std::size_t(5), std::size_t(0)}) {
    for (const std::size_t count : {std::size_t(1), std::size_t(4), std::size_t(11)}) {
      std::mt19937 rng{std::uint32_t(length + count)};
      std::vector<std::vector<std::uint8_t>> alone(count, std::vector<std::uint8_t>(length));
      for (auto& m : alone)
        for (auto& b : m) b = std::uint8_t(rng());
      auto together = alone;
      std::vector<std::span<std::uint8_t>> spans;
      for (auto& m : together) spans.emplace_back(m);
      std::vector<std::uint32_t> sums(count, 0xDEADBEEF);
      cipher.EncryptSeveral(spans, sums.data());
      for (auto& m : alone) cipher.Encrypt(m);
      EXPECT_TRUE(together == alone) << length << " bytes, " << count << " messages";
      for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(sums[i], XorChecksum32(alone[i])) << length << " bytes, message " << i;
    }
  }
}

TEST(WriteBack, WorkersRunEveryIndexOnceOnDistinctSlots) {
  TPageWorkers workers(3);
  EXPECT_EQ(workers.Slots(), 4u);
  for (const std::size_t n : {0u, 1u, 2u, 5u, 100u}) {
    std::vector<int> calls(n, 0);
    std::vector<std::atomic<int>> busy(workers.Slots());
    std::atomic<bool> clash{false};
    workers.Run(n, [&](std::size_t i, std::size_t slot) {
      if (slot >= busy.size() || busy[slot]++ != 0) clash = true;
      ++calls[i];
      --busy[slot];
    });
    EXPECT_FALSE(clash);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 1), std::ptrdiff_t(n));
  }
}

// A part held exclusively against one shared for writing: the same writes, reads, resizes
// and truncations give the same reads and, after Flush and after Close, the same file.
TEST(WriteBack, HeldPartFileMatchesAWriteThroughOne) {
  testing::TempDir dir;
  std::mt19937 rng(5);
  auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  TKSFSDiskFile held(dir.File("held.part"), true, false);
  TKSFSDiskFile plain(dir.File("plain.part"), false, false);
  ASSERT_TRUE(held.Open(true));
  ASSERT_TRUE(plain.Open(true));
  std::int64_t next = 280;  // where a sequential writer goes on
  for (int step = 0; step < 400; ++step) {
    const std::uint32_t op = pick(20);
    if (op < 12) {
      // Mostly continuing writes of page runs; some anywhere, some short.
      const std::int64_t at = op < 8 ? next : std::int64_t(pick(700000));
      std::vector<std::uint8_t> data(op < 8 ? 4064 * (1 + pick(20)) : 1 + pick(op < 10 ? 300 : 20000));
      for (auto& b : data) b = std::uint8_t(pick(256));
      for (TKSFSDiskFile* f : {&held, &plain}) {
        f->Seek(TSeekOrigin::soBeginning, at);
        ASSERT_EQ(f->Write(data.data(), std::int64_t(data.size())), std::int64_t(data.size()));
      }
      next = at + std::int64_t(data.size());
    } else if (op < 15) {
      const std::int64_t at = pick(std::uint32_t(std::max<std::int64_t>(1, plain.GetSize() + 100)));
      const std::int64_t n = 1 + pick(90000);
      std::vector<std::uint8_t> a(std::size_t(n), 0xEE), b(std::size_t(n), 0xEE);
      held.Seek(TSeekOrigin::soBeginning, at);
      plain.Seek(TSeekOrigin::soBeginning, at);
      ASSERT_EQ(held.Read(a.data(), n), plain.Read(b.data(), n)) << "step " << step;
      ASSERT_TRUE(a == b) << "step " << step;
    } else if (op < 17) {
      const std::int64_t size = pick(800000);
      held.SetSize(size);
      plain.SetSize(size);
    } else if (op < 18) {
      const std::int64_t at = pick(800000);
      for (TKSFSDiskFile* f : {&held, &plain}) {
        f->Seek(TSeekOrigin::soBeginning, at);
        EXPECT_EQ(f->Write(nullptr, 0), 0);
      }
    } else if (op < 19) {
      held.Flush();
      EXPECT_FALSE(held.HoldsBack());
      EXPECT_TRUE(FileBytes(dir.File("held.part")) == FileBytes(dir.File("plain.part"))) << "step " << step;
    }
    ASSERT_EQ(held.GetSize(), plain.GetSize()) << "step " << step;
  }
  held.Close();
  plain.Close();
  EXPECT_TRUE(FileBytes(dir.File("held.part")) == FileBytes(dir.File("plain.part")));
}

}  // namespace
}  // namespace ksfs

namespace ksfs {
namespace {

// An encrypted container held exclusively encrypts a sequential writer's run on a thread
// beside the caller and writes it at the next write; whatever touches its pages first
// (a read, a rewrite, a cut, a flush) must find the bytes write-through would have left.
TEST(WriteBack, RunsEncryptedBesideTheWriterMatchWriteThrough) {
  testing::TempDir dir;
  struct FixedClock {
    FixedClock() {
      SetDirItemClock([]() -> std::uint64_t { return 133000000000000000ull; });
    }
    ~FixedClock() { SetDirItemClock(nullptr); }
  } clock;
  for (const std::int32_t pageSize : {544, 4096}) {
    SCOPED_TRACE(pageSize);
    const std::string base = dir.File("base.edb");
    const std::string held = dir.File("held.edb");
    const std::string shared = dir.File("shared.edb");
    std::filesystem::remove(base);
    TKSingleFileSystem(base, -1, 8, pageSize, false, "pw", kOpenCreate);
    std::filesystem::copy_file(base, held, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(base, shared, std::filesystem::copy_options::overwrite_existing);
    Twins t(held, shared, {pageSize, 8}, "pw", 0);
    std::mt19937 rng(7);
    std::vector<std::uint8_t> piece(9 * std::size_t(pageSize) + 123);
    auto refill = [&] {
      for (auto& b : piece) b = std::uint8_t(rng());
    };
    std::int32_t deferredSeen = 0;
    // Each step writes on both twins and then does one thing that must settle the run the
    // held one still defers.
    enum Touch { kNothing, kReadBack, kRewriteStart, kCut, kOtherFile, kFlush };
    for (const Touch touch : {kNothing, kNothing, kReadBack, kNothing, kRewriteStart, kNothing, kCut,
                              kNothing, kOtherFile, kNothing, kFlush, kNothing}) {
      refill();
      t.Both([&](TKSingleFileSystem& fs) {
        const std::int32_t h = fs.FileOpen("seq", fs.FileExists("seq") ? kOpenReadWrite : kOpenCreate);
        fs.FileSeek(h, 2, 0);
        const std::int32_t put = fs.FileWrite(h, piece.data(), std::int32_t(piece.size()));
        fs.FileClose(h);
        return put;
      });
      deferredSeen = std::max(deferredSeen, t.Held().PageRuns().DeferredCount());
      switch (touch) {
        case kNothing:
          break;
        case kReadBack:
          t.Both([&](TKSingleFileSystem& fs) { return ReadAll(fs, "seq"); });
          break;
        case kRewriteStart:
          t.Both([&](TKSingleFileSystem& fs) {
            const std::int32_t h = fs.FileOpen("seq", kOpenReadWrite);
            const std::int32_t put = fs.FileWrite(h, piece.data(), 5 * pageSize);
            fs.FileClose(h);
            return put;
          });
          break;
        case kCut:
          t.Both([&](TKSingleFileSystem& fs) {
            const std::int32_t h = fs.FileOpen("seq", kOpenReadWrite);
            // On a page boundary, so that nothing reads the last page kept.
            const std::int64_t payload = fs.PageFile().PayloadSize();
            const std::int64_t r = fs.FileSetSize(h, (fs.FileSize(h) / payload - 3) * payload);
            fs.FileClose(h);
            return r;
          });
          break;
        case kOtherFile:
          t.Both([&](TKSingleFileSystem& fs) {
            const std::int32_t h = fs.FileOpen("other", kOpenCreate);
            const std::int32_t put = fs.FileWrite(h, piece.data(), std::int32_t(piece.size()));
            fs.FileClose(h);
            return put;
          });
          break;
        case kFlush:
          t.Held().Flush();
          EXPECT_EQ(t.Held().PageRuns().DeferredCount(), 0);
          break;
      }
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
    EXPECT_GT(deferredSeen, 0) << "the runs were not deferred";
    t.Both([&](TKSingleFileSystem& fs) { return ReadAll(fs, "seq"); });
    t.Held().Flush();
    t.Shared().Flush();
    EXPECT_TRUE(FileBytes(held) == FileBytes(shared)) << "after Flush";
    t.Close();
    EXPECT_TRUE(FileBytes(held) == FileBytes(shared)) << "after close";
    EXPECT_EQ(CheckContainer(held, "pw").problems, std::vector<std::string>{});
  }
}

// Jobs posted one after another all run, in order, and Wait sees their effects.
TEST(WriteBack, BackgroundJobRunsEveryPostedJob) {
  TBackgroundJob job;
  std::vector<int> done;
  for (int i = 0; i < 200; ++i) {
    job.Post([&done, i] { done.push_back(i); });
    if (i % 3 == 0) job.Wait();
  }
  job.Wait();
  EXPECT_FALSE(job.Busy());
  ASSERT_EQ(done.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(done[std::size_t(i)], i);
}

}  // namespace
}  // namespace ksfs
