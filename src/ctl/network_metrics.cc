// tarnwickctl network --metrics: the view in the Prometheus text exposition
// format, for node_exporter's textfile collector.
#include <string>

#include "ctl/network_report.h"
#include "platform/cp437.h"

namespace tarnwick::ctl {
namespace {

// A label value: UTF-8, with backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& cp437) {
  // The callback sees each byte before conversion: a bare quote would end the label value early
  // and a bare line feed would break the sample's line. A name like A"B comes out as A\"B.
  return platform::Cp437ForReader(cp437, " ", [](std::uint8_t byte) -> std::optional<std::string> {
    if (byte == '\\') return "\\\\";
    if (byte == '"') return "\\\"";
    if (byte == '\n') return "\\n";
    return std::nullopt;
  });
}

// Collects the text in call order. The format wants a family's samples together under one HELP and
// TYPE pair, so pass each metric name only once.
class Exposition {
 public:
  // One metric family: its HELP and TYPE lines, then one sample per node.
  template <typename Value>
  void Family(const std::string& name, const std::string& type, const std::string& help,
              const std::vector<NodeActivity>& nodes, bool withName, Value value) {
    // No nodes means no HELP or TYPE lines either: the family is absent from the output, not zero.
    if (nodes.empty()) return;
    Head(name, type, help);
    for (const NodeActivity& node : nodes) {
      std::string labels = "node=\"" + LabelValue(node.address) + "\"";
      // Unlisted nodes are built with an empty name, so their family leaves this label out.
      if (withName) labels += ",name=\"" + LabelValue(node.name) + "\"";
      // One node gives a line such as tarnwick_node_silent{node="...",name="..."} 1, without a
      // timestamp of its own.
      text_ += name + "{" + labels + "} " + std::to_string(value(node)) + "\n";
    }
  }
  void Single(const std::string& name, const std::string& type, const std::string& help, std::int64_t value) {
    Head(name, type, help);
    text_ += name + " " + std::to_string(value) + "\n";
  }
  std::string text() const { return text_; }

 private:
  void Head(const std::string& name, const std::string& type, const std::string& help) {
    // The help text goes in unescaped, so it must hold no line feed or backslash.
    text_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  std::string text_;
};

}  // namespace

std::string NetworkMetrics(const NetworkView& view) {
  Exposition out;
  const std::string period = " over the last " + std::to_string(view.options.days) + " days";
  // The collector goes on serving an old file, so this time is how a reader can tell that the
  // other values are stale.
  out.Single("tarnwick_network_report_timestamp_seconds", "gauge",
             "When tarnwickctl network read the ledger (seconds since 1970, UTC).", view.now);
  out.Single("tarnwick_network_nodes", "gauge",
             "Nodes this node exchanges with (the node table's, or its co-ordinator).",
             static_cast<std::int64_t>(view.nodes.size()));
  out.Family("tarnwick_node_last_received_timestamp_seconds", "gauge",
             "When the last packet from the node was handled (seconds since 1970, UTC); 0 when never.", view.nodes,
             true, [](const NodeActivity& n) { return n.lastReceived.value_or(0); });
  // Packets still waiting do not count: with packets written at 100, 200 and 300 and the second
  // one waiting, this gives 100.
  out.Family("tarnwick_node_last_sent_timestamp_seconds", "gauge",
             "When the last packet for the node was written (seconds since 1970, UTC); 0 when never.", view.nodes, true,
             [](const NodeActivity& n) { return n.lastSent.value_or(0); });
  // A gauge, not a counter: the sum falls again as ledger lines grow older than the period.
  out.Family("tarnwick_node_entries_received", "gauge", "Entry records received from the node" + period + ".",
             view.nodes, true, [](const NodeActivity& n) { return static_cast<std::int64_t>(n.entriesIn); });
  out.Family("tarnwick_node_entries_added", "gauge",
             "Entry records from the node that were new to the list" + period + ".", view.nodes, true,
             [](const NodeActivity& n) { return static_cast<std::int64_t>(n.entriesNew); });
  // Counted when the packet is written, so records in packets that still wait are included.
  out.Family("tarnwick_node_entries_sent", "gauge", "Entry records sent to the node" + period + ".", view.nodes, true,
             [](const NodeActivity& n) { return static_cast<std::int64_t>(n.entriesOut); });
  // This is the sum of unsent netmail and the mailer's share, so adding the next family to it
  // would count packets twice.
  out.Family("tarnwick_node_waiting_packets", "gauge",
             "Packets for the node it has not taken: their netmail unsent, or held by the mailer unfetched.",
             view.nodes, true, [](const NodeActivity& n) { return static_cast<std::int64_t>(n.waiting); });
  out.Family("tarnwick_node_mailer_waiting_packets", "gauge",
             "Packets for the node named in the mailer's outbound and not fetched.", view.nodes, true,
             [](const NodeActivity& n) { return static_cast<std::int64_t>(n.waitingAtMailer); });
  out.Family("tarnwick_node_oldest_waiting_timestamp_seconds", "gauge",
             "When the oldest packet the node has not taken was written (seconds since 1970, UTC); 0 when none.",
             view.nodes, true, [](const NodeActivity& n) { return n.oldestWaiting.value_or(0); });
  // binkd may keep this record after later calls went well, so a time here does not prove that
  // calls fail now.
  out.Family("tarnwick_node_mailer_failed_call_timestamp_seconds", "gauge",
             "When the mailer's last call to the node failed (seconds since 1970, UTC); 0 when none is recorded.",
             view.nodes, true, [](const NodeActivity& n) { return n.mailerFailedAt.value_or(0); });
  // The limit itself is not yet silent: with silentDays 3, an age of 259200 seconds gives 0 and
  // 259201 gives 1.
  out.Family("tarnwick_node_silent", "gauge",
             "1 when nothing came from the node for more than " + std::to_string(view.options.silentDays) +
                 " days (or ever), else 0.",
             view.nodes, true, [](const NodeActivity& n) { return static_cast<std::int64_t>(n.silent ? 1 : 0); });
  // Nodes known only from the ledger appear here too, with 0; leftover packets are counted under
  // labels like "node 9".
  out.Family("tarnwick_unlisted_node_inbound_packets", "gauge",
             "Packets in the inbound directory from a node not in the node table; no run takes them.", view.unlisted,
             false, [](const NodeActivity& n) { return static_cast<std::int64_t>(n.inboundLeft); });
  out.Single("tarnwick_ledger_skipped_lines", "gauge", "Lines of TARNWICK.LDG no reader takes (cut short or garbled).",
             static_cast<std::int64_t>(view.ledgerSkipped));
  // These lines are dropped before any node is looked up, so they change no time or count above.
  out.Single("tarnwick_ledger_future_lines", "gauge",
             "Lines of TARNWICK.LDG dated after now (a clock set back), not counted.",
             static_cast<std::int64_t>(view.ledgerFuture));
  return out.text();
}

}  // namespace tarnwick::ctl
