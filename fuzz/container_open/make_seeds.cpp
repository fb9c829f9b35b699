// Writes the seed corpus of container_open with the engine's own writers: small containers
// of both page-size classes, encrypted and not, in one part and in several.
#include <cstdio>
#include <filesystem>
#include <string>

#include "container/FreeSpaceManager.h"
#include "container/PageFileManager.h"
#include "fuzz/container_open/FuzzInput.h"
#include "platform/File.h"

namespace {

std::string Slurp(const std::string& path) {
  std::string s;
  platform::ReadWholeFile(path, s);
  return s;
}

// Builds one container in work, reads its part files back and joins them into a single input in
// the form fuzzinput::Split takes apart.
void Seed(const std::string& out, const std::string& work, std::int32_t pageSize, std::int32_t extent,
          const char* password, std::int64_t partSize, int pagesWanted) {
  // The folder is shared by all seeds, so part files left by a seed with several parts would
  // otherwise end up in the next one.
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  {
    // This object and f live in an inner scope so that both are destroyed before the part files
    // are read.
    ksfs::TPageFileManager m(work + "/c", ksfs::kOpenCreate, password, partSize, false, pageSize, extent);
    ksfs::TFreeSpaceManager f(m);
    ksfs::TIntegerArray pages;
    f.GetPages(pagesWanted, 1, false, pages);
    ksfs::TPageBuffer buf(m.PayloadSize());
    for (std::int32_t i = 0; i < pages.ItemCount(); ++i) {
      for (std::int32_t k = 0; k < m.PayloadSize(); ++k) buf.Data()[k] = static_cast<std::uint8_t>(i * 7 + k);
      buf.Record().PageType = i == 0 ? ksfs::ptDirectory : ksfs::ptData;
      buf.Record().EncryptionType = m.EncryptionType();
      buf.Record().ChecksumType = static_cast<std::uint8_t>(i % 2);
      m.WritePage(pages[i], buf.Record());
    }
    // Frees the page in the middle of the list, the one at index 3 of 6, so the seed holds a freed
    // page among used ones.
    f.FreePages(std::span(pages.Items().data() + pages.ItemCount() / 2, 1));
  }
  fuzzinput::Layout l;
  // Only a flag is stored, and the fuzz target opens with "pw" when it is set, so an encrypted
  // seed must use that password.
  l.password = password[0] != 0;
  // Lets inputs mutated from this seed get past the header checksum, which the target then
  // recomputes.
  l.mendHeader = true;
  for (const char* n : {"c", "c1", "c2", "c3"})
    if (platform::FileExists(work + "/" + n)) l.parts.push_back(Slurp(work + "/" + n));
  const std::string bytes = fuzzinput::Join(l);
  std::FILE* f = std::fopen(out.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: container_open_seeds OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string work = (std::filesystem::temp_directory_path() / "ksfs-seeds").string();
  std::filesystem::create_directories(out);
  Seed(out + "/compact_plain", work, 544, 2, "", 1 << 30, 6);
  Seed(out + "/compact_encrypted", work, 544, 2, "pw", 1 << 30, 6);
  // Parts are limited to 380 + 4 * 544 = 2556 bytes, while twelve pages of 544 bytes take 6528, so
  // the container spreads over several files.
  Seed(out + "/compact_three_parts", work, 544, 2, "", 380 + 4 * 544, 12);
  Seed(out + "/normal_plain", work, 4096, 8, "", 1 << 30, 3);
  Seed(out + "/normal_encrypted", work, 4096, 8, "pw", 1 << 30, 3);
  Seed(out + "/one_page_extents", work, 1056, 1, "", 1 << 30, 5);
  std::filesystem::remove_all(work);
  return 0;
}
