// tarnwickctl show FILE: a node's record files decoded, one record a line.
#pragma once

#include <optional>
#include <string>

#include "ctl/report.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::ctl {

enum class FileKind { kEntries, kCategories, kNodes, kConfig, kNetmail, kCounter };

// The kind a file's name tells: VELDRIS.DAT, VELDRIS.IBT, TARNWICK.TMP,
// TARNWICK.IBT, TARNWICK.IBN and VRO/VRI packets hold entries; VELDRIS.GRP
// and VRG packets categories; VELDNODE.DAT nodes; TARNWICK.CFG the
// configuration; <n>.MSG a netmail; PACKET.CTL the sequence counter.
std::optional<FileKind> KindOfName(const std::string& path);
// "entries", "categories", "nodes", "config", "netmail", "counter".
std::optional<FileKind> KindOfWord(const std::string& word);

// Decodes the file (read-only) into `report`. Items of kind "record" carry
// the record number; a part record at the end is an item of kind "part".
// A file of entries is read a piece at a time, so that with report.emit set
// a list of any length is shown in little memory.
platform::Status ShowFile(platform::FileSystem& fs, const std::string& path, FileKind kind, Report& report);

}  // namespace tarnwick::ctl
