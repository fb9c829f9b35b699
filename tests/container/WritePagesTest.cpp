// Several consecutive pages written with one call must leave the bytes that writing them one
// by one leaves, encrypted or not, and read back as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "container/PageFileManager.h"

namespace ksfs {
namespace {

// Writes the same three pages into pages 3 to 5 of an eight-page file twice, first singly and then
// with one WritePages call, and compares raw snapshots of part 0 rather than decoded pages. Zeros
// are written over the pages in between, so the second snapshot can match only if the joint call
// really wrote. The sequence runs once per password, each time with a new manager, and ends by
// reading the pages back through ReadPage.
std::vector<std::uint8_t> PartBytes(TPageFileManager& m) {
  TKSFSAbstractFile& part = m.HugeFile().Part(0);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(part.GetSize()));
  part.Seek(TSeekOrigin::soBeginning, 0);
  part.ReadBuffer(out.data(), std::int64_t(out.size()));
  return out;
}

TEST(WritePages, OneCallGivesThePagesOfOneCallEach) {
  for (const char* password : {"", "run-password"}) {
    TPageFileManager m("write-pages", kOpenCreate, password, 1LL << 40, true, 1056, 4);
    ASSERT_TRUE(m.AddPages(8));
    const std::int32_t payload = m.PayloadSize();
    const std::uint8_t encryption = m.IsEncrypted() ? kEncryptionAES256 : kEncryptionNone;
    std::vector<std::vector<std::uint8_t>> plain(3, std::vector<std::uint8_t>(std::size_t(payload)));
    // Byte i of page k is 7i + 31k modulo 256, so the pages differ at every offset (0, 31 and 62
    // at offset 0) and swapped pages show up.
    for (std::size_t k = 0; k < plain.size(); ++k)
      for (std::size_t i = 0; i < plain[k].size(); ++i) plain[k][i] = std::uint8_t(i * 7 + k * 31);
    // The record only points at data, so the vector must stay alive and unmoved until the write is
    // done.
    auto record = [&](std::vector<std::uint8_t>& data, std::uint8_t type) {
      PageRecord r;
      r.NextPageNo = 5;
      r.PageType = type;
      r.EncryptionType = encryption;
      r.ChecksumType = 0;
      r.Reserved[3] = 9;
      r.pData = data.data();
      return r;
    };

    for (std::int32_t k = 0; k < 3; ++k) {
      auto copy = plain[std::size_t(k)];
      PageRecord r = record(copy, std::uint8_t(ptData + k));
      ASSERT_TRUE(m.WritePage(3 + k, r));
    }
    const auto oneByOne = PartBytes(m);
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(payload));
    for (std::int32_t k = 0; k < 3; ++k) {
      PageRecord r = record(zeros, ptData);
      std::fill(zeros.begin(), zeros.end(), 0);
      ASSERT_TRUE(m.WritePage(3 + k, r));
    }
    ASSERT_NE(PartBytes(m), oneByOne);

    std::vector<std::vector<std::uint8_t>> copies = plain;
    std::vector<PageRecord> recs;
    for (std::size_t k = 0; k < 3; ++k) recs.push_back(record(copies[k], std::uint8_t(ptData + k)));
    ASSERT_TRUE(m.WritePages(3, recs));
    EXPECT_EQ(PartBytes(m), oneByOne) << password;

    TPageBuffer back(payload);
    for (std::int32_t k = 0; k < 3; ++k) {
      ASSERT_TRUE(m.ReadPage(3 + k, back.Record()));
      EXPECT_EQ(back.Record().PageType, ptData + k);
      EXPECT_TRUE(std::equal(plain[std::size_t(k)].begin(), plain[std::size_t(k)].end(), back.Data()));
    }
    // A run starting at page 0 must be refused with false.
    EXPECT_FALSE(m.WritePages(0, recs));
  }
}

}  // namespace
}  // namespace ksfs
