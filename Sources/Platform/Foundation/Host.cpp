#include "Platform/Foundation/Host.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <sstream>

#include "Platform/Crypto/SHA256.hpp"
#include "Platform/Foundation/ASCII.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/UUID.hpp"

namespace platform::host {
namespace {

std::optional<std::string> readSmallFile(const std::filesystem::path& file) {
  try {
    FileManager::Bytes bytes = FileManager::contents(file);
    return std::string(bytes.begin(), bytes.end());
  } catch (const PlatformError&) {
    return std::nullopt;
  }
}

// The value of an assignment in a shell-style file: quotes and backslashes as the shell reads
// them, without any expansion. An unterminated quote takes the rest of the line.
std::string shellValue(std::string_view raw) {
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\'') {
      for (++i; i < raw.size() && raw[i] != '\''; ++i) value.push_back(raw[i]);
    } else if (c == '"') {
      for (++i; i < raw.size() && raw[i] != '"'; ++i) {
        // Inside double quotes a backslash escapes only these.
        if (raw[i] == '\\' && i + 1 < raw.size() &&
            std::string_view("\"\\$`").find(raw[i + 1]) != std::string_view::npos) {
          ++i;
        }
        value.push_back(raw[i]);
      }
    } else if (c == '\\') {
      if (i + 1 < raw.size()) value.push_back(raw[++i]);
    } else if (ascii::isSpace(c) || c == '#') {
      break;  // the end of an unquoted word, or a comment after it
    } else {
      value.push_back(c);
    }
  }
  return value;
}

std::optional<std::string> prettyHostName(const std::string& machineInfo) {
  std::optional<std::string> found;
  std::istringstream lines(machineInfo);
  for (std::string line; std::getline(lines, line);) {
    std::string_view text = ascii::trimmed(line);
    static constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    if (text.substr(0, kKey.size()) != kKey) continue;
    found = shellValue(text.substr(kKey.size()));  // the last assignment wins, as in the shell
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::optional<std::string> systemHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

}  // namespace

std::optional<std::string> machineIdentity() { return Environment::current()->machineIdentity; }

std::optional<std::string> localizedName() { return Environment::current()->localizedHostName; }

std::optional<std::string> identityFromMachineID(const std::string& machineID) {
  std::string_view id = ascii::trimmed(machineID);
  // systemd writes "uninitialized" until the first boot has completed: no identity yet.
  if (id.empty() || id == "uninitialized") return std::nullopt;
  SHA256::Digest digest = hmacSHA256(kIdentityKey, id);
  UUIDBytes bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  return uuidText(bytes);
}

std::optional<std::string> readMachineIdentity(const std::filesystem::path& machineIDFile) {
  std::optional<std::string> id = readSmallFile(machineIDFile);
  if (!id) return std::nullopt;
  return identityFromMachineID(*id);
}

std::optional<std::string> readLocalizedName(const std::filesystem::path& machineInfoFile) {
  if (std::optional<std::string> info = readSmallFile(machineInfoFile)) {
    if (std::optional<std::string> pretty = prettyHostName(*info)) return pretty;
  }
  return systemHostName();
}

}  // namespace platform::host
