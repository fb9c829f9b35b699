// A read-only view of HKEY_LOCAL_MACHINE, loaded from a registry export file (".reg", both the
// Unicode "Windows Registry Editor Version 5.00" and the ANSI "REGEDIT4" form) or from a Wine
// prefix's "system.reg". Key paths are relative to HKEY_LOCAL_MACHINE ("SOFTWARE\marnivale")
// and compared without regard to case. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"

namespace platform {

// A registry file that cannot be read, or a line that does not parse. The message names the
// file and, for a parse error, the line: "registry.reg:12: invalid dword value".
class ERegistryError : public Exception {
 public:
  using Exception::Exception;
};

// Value types as the registry numbers them.
enum RegistryType : std::uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
  REG_QWORD = 11,
};

struct RegistryValue {
  std::uint32_t type = REG_NONE;
  // UTF-8 text for REG_SZ and REG_EXPAND_SZ (no terminator), the strings joined by '\0' for
  // REG_MULTI_SZ; the raw bytes for every other type (a REG_DWORD as 4 little-endian bytes).
  std::string data;

  bool IsString() const { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }
};

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(Registry&&) noexcept;
  Registry& operator=(Registry&&) noexcept;

  // Loads a ".reg" export or a Wine "system.reg", told apart by their first line.
  static Registry LoadFile(const std::string& path);
  // The same from bytes already in memory; name is what error messages call the file.
  static Registry Parse(std::string_view bytes, const std::string& name);

  bool Empty() const;
  std::size_t KeyCount() const;
  bool KeyExists(std::string_view key) const;
  const RegistryValue* FindValue(std::string_view key, std::string_view name) const;
  // Value names of a key in the order they were read.
  std::vector<std::string> ValueNames(std::string_view key) const;

  // The platform's typed reads. ReadString: a missing value reads as ""; a value of another
  // type raises ERegistryError "Invalid data type for '<name>'". ReadInteger: the value must
  // exist and be a REG_DWORD, else ERegistryError.
  std::string ReadString(std::string_view key, std::string_view name) const;
  std::int32_t ReadInteger(std::string_view key, std::string_view name) const;

  // The key a 32-bit program reaches for key below SOFTWARE: on 64-bit systems the registry
  // redirects it to SOFTWARE\Wow6432Node, so that key wins when it exists; otherwise (a 32-bit
  // system, or an export made by a 32-bit tool) the key as given.
  std::string KeyFor32BitProgram(std::string_view key) const;

  // Building (parsers and tests). Creating a key creates its parents.
  void CreateKey(std::string_view key);
  void SetValue(std::string_view key, std::string_view name, RegistryValue value);
  void DeleteKey(std::string_view key);  // with its subkeys
  void DeleteValue(std::string_view key, std::string_view name);
  // Room for the keys of a file of this many bytes, so that a parser filling a large file
  // does not grow its tables step by step.
  void ReserveForText(std::size_t bytes);

 private:
  // Keys and values live in one arena that is released as a whole.
  struct Store;
  std::unique_ptr<Store> store_;
};

// Where the registry comes from, in this order: the option "--registry FILE"; the environment
// variable MARNIVALE_REGISTRY; the system.reg of the Wine prefix ($WINEPREFIX, else ~/.wine)
// when there is one; else an empty registry.
struct RegistrySource {
  Registry registry;
  std::string path;  // the file read; empty for the empty registry
};
RegistrySource LoadRegistry(const std::optional<std::string>& optionFile);

// The Wine prefix whose drives give Windows paths a meaning: $WINEPREFIX, else ~/.wine; empty
// when neither exists.
std::string WinePrefix();

}  // namespace platform
