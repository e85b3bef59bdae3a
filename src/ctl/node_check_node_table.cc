// check's look at the co-ordinator's tables: the node table VELDNODE.DAT
// (and whether VELDNODE.LST still compiles to it) and the category table
// VELDRIS.GRP.
#include <optional>
#include <string>

#include "config/node_list.h"
#include "ctl/node_check_parts.h"
#include "exchange/outbound_coordinator.h"
#include "listdata/category_table.h"
#include "platform/text_lines.h"

namespace tarnwick::ctl {
namespace {

// VELDNODE.LST of the module directory compiled as the setup's N would,
// compared with the table: a list edited since gives another table.
platform::Status CheckNodeListCompiled(CheckState& state, const config::NodeTableFile& table) {
  // The entry's host is filled by CheckDirectories, so that has to run first. Before it, or when
  // the directory does not exist on the host, the comparison is skipped without a problem.
  const CheckedDirectory& module = state.directories.Of(&config::ConfigRecord::moduleDir);
  if (!module.host) return platform::Status::Ok();
  TW_ASSIGN_OR_RETURN(std::optional<std::string> text,
                      ReadIfPresent(state.fs, platform::JoinDosPath(module.text, config::kNodeListFileName)));
  // Having no list is no problem, since the runs use the table. A text below kShortestNodeList
  // counts the same and is not compiled.
  if (!text || text->size() < config::kShortestNodeList) return platform::Status::Ok();
  const config::NodeList compiled =
      config::ParseNodeList(platform::SplitTextLines(*text, /*stopAtEndOfFileMark=*/true));
  // A bad line ends the look at the list here, so it is reported as node-list-line alone and not
  // as a stale table too.
  if (compiled.problem) {
    state.Problem("node-list-line",
                  "VELDNODE.LST line " + std::to_string(compiled.problem->line) + " \"" + compiled.problem->address +
                      "\" is not an address line followed by a board name line",
                  "the node list compiler refuses the whole list and keeps the old table",
                  "write the list as pairs of lines: zone:net/node, then the board name");
    return platform::Status::Ok();
  }
  // The counts are compared first, which also keeps the index into table.entries in range in the
  // loop below.
  bool same = compiled.entries.size() == table.entries.size();
  for (std::size_t i = 0; same && i < compiled.entries.size(); ++i) {
    // Whole encoded records are compared in list order, so a changed address, a renamed board or
    // two swapped entries each make the table stale although the counts agree.
    same = compiled.entries[i].Encode() == table.entries[i].Encode();
  }
  if (!same) {
    state.Problem("node-table-stale",
                  "VELDNODE.DAT (" + std::to_string(table.entries.size()) + " entries) is not what VELDNODE.LST (" +
                      std::to_string(compiled.entries.size()) + " entries) compiles to",
                  "the runs use the compiled table, so changes to the list have no effect yet",
                  "compile VELDNODE.LST again with N in tarnwick -SETUP");
  }
  return platform::Status::Ok();
}

}  // namespace

// Needs state.ownAddress from CheckAddresses beforehand, or this node would count as a destination
// of its own. Problems go into the report; the returned status fails only when a read does.
platform::Status CheckNodeTable(CheckState& state) {
  TW_ASSIGN_OR_RETURN(std::optional<config::NodeTableFile> read, config::ReadNodeTableIfPresent(state.fs));
  if (!read) {
    // Returning here keeps a missing table to one problem: the empty destinations are not reported
    // as node-table-no-others as well.
    state.Problem("node-table-missing", "VELDNODE.DAT is not in this directory",
                  "the co-ordinator exchanges only with the nodes of its compiled node table",
                  "put VELDNODE.LST into the module directory and compile it with N in tarnwick -SETUP");
    return platform::Status::Ok();
  }
  const config::NodeTableFile& table = *read;
  // The whole records before the part are still used. With three bytes after the last record
  // partBytes is 3, and the destinations and the list comparison go on as usual.
  if (table.partBytes != 0) {
    state.Problem("node-table-part",
                  "VELDNODE.DAT ends in a part record of " + std::to_string(table.partBytes) + " byte(s)",
                  "the node list compiler writes whole " + std::to_string(config::NodeEntry::kSize) +
                      "-byte records only, so the file was cut or "
                      "written by something else",
                  "compile VELDNODE.LST again with N in tarnwick -SETUP");
  }
  for (const config::NodeEntry& entry : table.entries) {
    // The entry is matched by its node number. Without an own address nothing is left out, and
    // every entry becomes a destination.
    if (state.ownAddress && entry.node == state.ownAddress->node) continue;
    state.destinations.push_back(MailerAddress{entry.zone, entry.net, entry.node, 0, ""});
  }
  // This holds for a table without entries as well as for one that lists only this node.
  if (state.destinations.empty()) {
    state.Problem("node-table-no-others",
                  "VELDNODE.DAT lists no node but this one (" + std::to_string(table.entries.size()) + " entries)",
                  "the co-ordinator sends to and takes from the nodes of its table only",
                  "list every member in VELDNODE.LST (address line, board name line) and compile it with N");
  }
  return CheckNodeListCompiled(state, table);
}

// Judges the table by its length alone; the names in it are not looked at.
platform::Status CheckCategoryTable(CheckState& state) {
  const CheckedDirectory& list = state.directories.Of(&config::ConfigRecord::listDir);
  if (!list.host) return platform::Status::Ok();
  TW_ASSIGN_OR_RETURN(std::optional<FileHead> bytes,
                      ReadHeadIfPresent(state.fs, platform::JoinDosPath(list.text, listdata::kCategoryFileName), 0));
  if (!bytes) {
    // The quoted log line is the exchange's own constant, so the report and the log cannot drift
    // apart.
    state.Problem(
        "categories-missing", "VELDRIS.GRP is not in " + list.Name() + " " + *list.host,
        std::string("-IBBSOUT sends the members no categories and logs \"") + exchange::kNoCategoryTableMessage + "\"",
        "write the 40 categories with tarnwickctl set-category N NAME, or let the list door set them up");
  } else if (bytes->length < listdata::kCategoryTableBytes) {
    // A table longer than needed passes; only one below kCategoryTableBytes is reported.
    state.Problem("categories-short",
                  "VELDRIS.GRP holds " + std::to_string(bytes->length) + " of the " +
                      std::to_string(listdata::kCategoryTableBytes) + " bytes of " +
                      std::to_string(listdata::kCategoryCount) + " categories",
                  std::string("-IBBSOUT sends the members no categories and logs \"") +
                      exchange::kShortCategoryTableMessage + "\"",
                  "write the missing categories with tarnwickctl set-category N NAME, or let the list door write all "
                  "40");
  }
  return platform::Status::Ok();
}

}  // namespace tarnwick::ctl
