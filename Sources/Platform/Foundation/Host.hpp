// The host's identity and name, as the environment reports them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Foundation/Environment.hpp"

namespace platform::host {

// The application's public identifier, the key of the machine identity. It is no secret.
inline constexpr const char* kIdentityKey = kMainBundleIdentifier;

// The installed environment's machine identity (an upper-case UUID), or absent.
std::optional<std::string> machineIdentity();

// The installed environment's localized host name, or absent.
std::optional<std::string> localizedName();

// The identity derived from a machine id: HMAC-SHA256 of the trimmed id keyed with
// kIdentityKey, its first 16 bytes shaped as an upper-case UUID. Absent for an empty id (or
// systemd's "uninitialized"). The
// machine id itself is never written out.
std::optional<std::string> identityFromMachineID(const std::string& machineID);

// Reads the real machine's identity from /etc/machine-id (or the given file).
std::optional<std::string> readMachineIdentity(const std::filesystem::path& machineIDFile = "/etc/machine-id");

// Reads the real machine's localized name: PRETTY_HOSTNAME of /etc/machine-info (or the given
// file), else the host name.
std::optional<std::string> readLocalizedName(const std::filesystem::path& machineInfoFile = "/etc/machine-info");

}  // namespace platform::host
