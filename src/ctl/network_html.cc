// tarnwickctl network --html: one page a co-ordinator can put up for the
// network. Everything is inline (CSS and SVG); it needs no script and no
// other file, and wraps to a phone's width.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "ctl/network_report.h"
#include "exchange/ledger.h"
#include "platform/cp437.h"

namespace tarnwick::ctl {
namespace {

// In seconds, like view.now and the packet times compared with it.
constexpr std::int64_t kDay = 86400;

// Code page 437 text as HTML: UTF-8, with the markup characters escaped.
std::string Html(const std::string& cp437) {
  // The quote is escaped as well because the result also goes inside double-quoted attributes,
  // such as data-node and aria-label. Bytes answered with nullopt are left to Cp437ForReader. Call
  // this once for each text: a second pass would turn "&amp;" into "&amp;amp;".
  return platform::Cp437ForReader(cp437, " ", [](std::uint8_t byte) -> std::optional<std::string> {
    switch (byte) {
      case '&':
        return "&amp;";
      case '<':
        return "&lt;";
      case '>':
        return "&gt;";
      case '"':
        return "&quot;";
      default:
        return std::nullopt;
    }
  });
}

// Coordinates and sizes for the SVG, rounded to one decimal, which is a tenth of a drawing unit:
// 9.4737 becomes "9.5".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The colour class of a node by the age of its last packet received.
std::string AgeClass(const NodeActivity& node, const NetworkView& view) {
  // Both limits are inclusive. With silentDays at 7, an age of 86400 is still age-day, 604800 is
  // still age-week and 604801 is age-silent. With silentDays at 1 the two limits meet, and
  // age-week is not given. The class names must match the rules in kStyle and the swatches in
  // Legend. The table's SILENT flag and the count in the summary come from node.silent instead.
  if (!node.lastReceived) return "age-never";
  const std::int64_t age = view.now - *node.lastReceived;
  if (age <= kDay) return "age-day";
  if (age <= static_cast<std::int64_t>(view.options.silentDays) * kDay) return "age-week";
  return "age-silent";
}

std::string Utc(const std::optional<std::int64_t>& time) {
  if (!time) return "never";
  // Keeps the first ten characters and the five from position 11, so a text laid out as
  // YYYY-MM-DDTHH:MM:SS comes out as YYYY-MM-DD HH:MM. The text must have at least 11 characters,
  // as substr throws when its start lies past the end.
  const std::string text = exchange::UtcText(*time);
  return text.substr(0, 10) + " " + text.substr(11, 5);
}

// The class names are shared with the markup built below, so a name changed here must change there
// too. Each age rule sets fill and stroke for the SVG shapes and background for the legend's
// swatches. The ".node circle.dot" rule has the same weight as the age rules and must stay after
// them, or the dots would lose their white rim. The week rows and the axis have the same column
// widths so that the axis labels line up with the bars.
constexpr char kStyle[] = R"(
:root { color-scheme: light; --ink: #1d2330; --muted: #5d6675; --line: #d9dde5; --paper: #f6f7f9;
  --day: #2e9d4b; --week: #d9a400; --silent: #d64545; --never: #8a8f98; --in: #3b7dd8; --out: #e07b39; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif;
  color: var(--ink); background: var(--paper); }
main { max-width: 1180px; margin: 0 auto; padding: 18px 20px 28px; }
h1 { font-size: 1.55rem; margin: 0 0 2px; }
h2 { font-size: 1.1rem; margin: 0 0 10px; }
p.summary { margin: 0 0 16px; color: var(--muted); }
.panels { display: flex; flex-wrap: wrap; gap: 16px; align-items: stretch; }
.panel { background: #fff; border: 1px solid var(--line); border-radius: 10px; padding: 14px 16px; }
.star-panel { flex: 1 1 520px; min-width: 0; }
.chart-panel { flex: 1 1 380px; min-width: 0; }
svg.star { width: 100%; height: auto; max-height: 430px; display: block; }
.spoke { stroke-width: 3; }
.hub circle { fill: #24324a; }
.node circle { stroke: #fff; stroke-width: 3; }
.star text { font-size: 13px; text-anchor: middle; fill: var(--ink); }
.star text.name { fill: var(--muted); font-size: 12px; }
.star text.badge { fill: #fff; font-size: 12px; font-weight: 700; }
.star .hub text { fill: #fff; font-weight: 600; font-size: 12px; }
.age-day circle.dot, .age-day .spoke, .swatch.age-day { fill: var(--day); stroke: var(--day); background: var(--day); }
.age-week circle.dot, .age-week .spoke, .swatch.age-week { fill: var(--week); stroke: var(--week); background: var(--week); }
.age-silent circle.dot, .age-silent .spoke, .swatch.age-silent { fill: var(--silent); stroke: var(--silent); background: var(--silent); }
.age-never circle.dot, .age-never .spoke, .swatch.age-never { fill: var(--never); stroke: var(--never); background: var(--never); }
.node circle.dot { stroke: #fff; }
.age-never .spoke, .age-silent .spoke { stroke-dasharray: 7 6; }
circle.waiting { fill: #24324a; stroke: #fff; stroke-width: 2; }
ul.legend { list-style: none; padding: 0; margin: 8px 0 0; display: flex; flex-wrap: wrap; gap: 6px 18px;
  color: var(--muted); font-size: 13px; }
.swatch { display: inline-block; width: 12px; height: 12px; border-radius: 50%; margin-right: 6px;
  vertical-align: -1px; overflow: hidden; font-size: 1px; }
.swatch.in { background: var(--in); border-radius: 2px; }
.swatch.out { background: var(--out); border-radius: 2px; }
.swatch.wait { background: #24324a; }
.week-row { display: grid; grid-template-columns: 118px 1fr; gap: 8px; align-items: center; margin: 4px 0; }
.week-row .who { font-size: 13px; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.week-row .who small { display: block; color: var(--muted); }
svg.weeks { width: 100%; height: 46px; display: block; }
svg.weeks rect.in { fill: var(--in); }
svg.weeks rect.out { fill: var(--out); }
svg.weeks line { stroke: var(--line); }
.axis { display: grid; grid-template-columns: 118px 1fr; gap: 8px; font-size: 12px; color: var(--muted); }
.axis span { display: flex; justify-content: space-between; }
.table-panel { margin-top: 16px; }
.table-wrap { overflow-x: auto; -webkit-overflow-scrolling: touch; }
table { border-collapse: collapse; width: 100%; font-size: 14px; white-space: nowrap; }
th, td { text-align: left; padding: 6px 10px; border-bottom: 1px solid var(--line); }
th { font-weight: 600; color: var(--muted); font-size: 13px; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
td.flag { color: var(--silent); font-weight: 700; }
footer { margin-top: 14px; color: var(--muted); font-size: 12px; }
@media (max-width: 600px) {
  main { padding: 12px 10px 20px; }
  h1 { font-size: 1.25rem; }
  .star-panel, .chart-panel { flex-basis: 100%; }
  .week-row, .axis { grid-template-columns: 92px 1fr; }
  .star text { font-size: 20px; }
  .star text.name { font-size: 16px; }
  .star .hub text { font-size: 12px; }
}
)";

// Works out a place for each node on an ellipse around the hub, then draws in layers, since SVG
// paints later elements over earlier ones: spokes, hub, and last the nodes with their badges and
// labels. The numbers are units of the 640 by 430 viewBox, which the style sheet scales to the
// panel's width.
void Star(std::string& out, const NetworkView& view) {
  const double width = 640;
  const double height = 430;
  const double cx = width / 2;
  const double cy = height / 2;
  const std::size_t count = view.nodes.size();
  // A single node goes straight above the hub, at 320,85; more nodes share an ellipse that is
  // wider than it is high, like the drawing.
  const double rx = count <= 1 ? 0 : 225;
  const double ry = count <= 1 ? 130 : 150;
  out += "<svg class=\"star\" viewBox=\"0 0 640 430\" role=\"img\">";
  out += "<title>The network as a star: " + Html(view.ownAddress) + " in the middle, " + std::to_string(count) +
         " node" + (count == 1 ? "" : "s") + " around it</title>";
  struct Place {
    double x;
    double y;
  };
  std::vector<Place> places;
  for (std::size_t i = 0; i < count; ++i) {
    // The first node is at the top and the rest follow clockwise, because y grows downwards in
    // SVG. Four nodes land at 320,65, then 545,215, then 320,365, then 95,215.
    const double angle =
        -M_PI / 2 + 2 * M_PI * static_cast<double>(i) / static_cast<double>(std::max<std::size_t>(count, 1));
    places.push_back({cx + rx * std::cos(angle), count == 1 ? cy - ry : cy + ry * std::sin(angle)});
  }
  // The spokes first, so that every circle lies over them.
  for (std::size_t i = 0; i < count; ++i) {
    // Each spoke has a group of its own to carry the age class, as the node's group is only opened
    // later. It starts at the hub's centre, and the hub's circle then covers the first 48 units.
    out += "<g class=\"" + AgeClass(view.nodes[i], view) + "\"><line class=\"spoke\" x1=\"" + Number(cx) + "\" y1=\"" +
           Number(cy) + "\" x2=\"" + Number(places[i].x) + "\" y2=\"" + Number(places[i].y) + "\"/></g>";
  }
  out += "<g class=\"hub\"><circle cx=\"" + Number(cx) + "\" cy=\"" + Number(cy) + "\" r=\"48\"/>";
  out += "<text x=\"" + Number(cx) + "\" y=\"" + Number(cy - 2) + "\">" + Html(view.ownAddress) + "</text>";
  out += "<text x=\"" + Number(cx) + "\" y=\"" + Number(cy + 15) + "\">" +
         (view.coordinator ? "co-ordinator" : "this board") + "</text></g>";
  for (std::size_t i = 0; i < count; ++i) {
    const NodeActivity& node = view.nodes[i];
    const Place& p = places[i];
    // The node's own texts pass through Html before they enter the markup, in the attribute as
    // well as in the title.
    out += "<g class=\"node " + AgeClass(node, view) + "\" data-node=\"" + Html(node.address) + "\">";
    out += "<title>" + Html(node.address) + (node.name.empty() ? "" : " " + Html(node.name)) +
           ": last packet received " + Utc(node.lastReceived) + ", last sent " + Utc(node.lastSent) + "</title>";
    out += "<circle class=\"dot\" cx=\"" + Number(p.x) + "\" cy=\"" + Number(p.y) + "\" r=\"24\"/>";
    // The badge sits on the dot's upper right edge: 19 across and 19 up is about 27 from the
    // centre of a dot with radius 24. Its number is 4 units below the badge's centre because a
    // text's y is its baseline, which makes the digits look centred.
    if (node.waiting > 0) {
      out += "<circle class=\"waiting\" cx=\"" + Number(p.x + 19) + "\" cy=\"" + Number(p.y - 19) + "\" r=\"11\"/>";
      out += "<text class=\"badge\" x=\"" + Number(p.x + 19) + "\" y=\"" + Number(p.y - 15) + "\">" +
             std::to_string(node.waiting) + "</text>";
    }
    // Labels go on the side away from the hub. The margin of 1 keeps nodes level with the hub on
    // the lower side even when rounding in the sine puts them a hair above it.
    const bool below = p.y >= cy - 1;
    // Room for two lines, the name 20 below the address. Above the dot they fall at 46 and 26 over
    // its centre, just clear of the radius of 24. The lowest node, at y 365, has its name at 427,
    // still inside the height of 430.
    const double labelY = below ? p.y + 42 : p.y - 46;
    out += "<text x=\"" + Number(p.x) + "\" y=\"" + Number(labelY) + "\">" + Html(node.address) + " · " +
           AgeText(node.lastReceived, view.now) + "</text>";
    // Cut before the conversion, while a character is still one byte, so that the cut can't split
    // an entity or a UTF-8 sequence.
    out += "<text class=\"name\" x=\"" + Number(p.x) + "\" y=\"" + Number(labelY + 20) + "\">" +
           Html(node.name.substr(0, 26)) + "</text>";
    out += "</g>";
  }
  out += "</svg>";
}

// The wording follows the limits in AgeClass, with the same silentDays, so the two must be changed
// together.
void Legend(std::string& out, const NetworkView& view) {
  const std::string silent = std::to_string(view.options.silentDays);
  out += "<ul class=\"legend\">";
  out += "<li><span class=\"swatch age-day\">&nbsp;</span>last packet within a day</li>";
  out += "<li><span class=\"swatch age-week\">&nbsp;</span>within " + silent + " days</li>";
  out += "<li><span class=\"swatch age-silent\">&nbsp;</span>silent: more than " + silent + " days</li>";
  out += "<li><span class=\"swatch age-never\">&nbsp;</span>nothing received</li>";
  out += "<li><span class=\"swatch wait\">&nbsp;</span>packets waiting for the mailer</li>";
  out += "</ul>";
}

void WeekChart(std::string& out, const NetworkView& view) {
  // The first node's count stands for the whole chart, and the loop below indexes with it, so no
  // node may have fewer weeks than the first.
  const std::size_t weeks = view.nodes.empty() ? 0 : view.nodes.front().weeks.size();
  // One scale for all nodes, so that bars can be compared between rows. Starting at 1 keeps the
  // division below defined when no week has an entry.
  std::uint64_t most = 1;
  for (const NodeActivity& node : view.nodes) {
    for (const WeekCount& week : node.weeks) most = std::max({most, week.in, week.out});
  }
  out += "<h2>Entries per week, in and out</h2>";
  out +=
      "<ul class=\"legend\"><li><span class=\"swatch in\">&nbsp;</span>received from the node</li>"
      "<li><span class=\"swatch out\">&nbsp;</span>sent to it</li><li>tallest bar: " +
      std::to_string(most) + " entries</li></ul>";
  // The width of one week in a drawing 100 wide: four weeks get 25 each. The lower limit of 1
  // avoids dividing by zero when there are no weeks.
  const double slot = 100.0 / static_cast<double>(std::max<std::size_t>(weeks, 1));
  for (const NodeActivity& node : view.nodes) {
    // Byte FA is the middle dot in code page 437; it keeps the second line of the row filled when
    // a node has no name.
    out += "<div class=\"week-row\"><div class=\"who\">" + Html(node.address) + "<small>" +
           Html(node.name.empty() ? std::string("\xFA") : node.name) + "</small></div>";
    // With no aspect ratio to keep, the bars stretch to whatever width the row has. The label
    // gives the totals in words to readers who can't see the bars.
    out += "<svg class=\"weeks\" viewBox=\"0 0 100 40\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"" +
           Html(node.address) + ": " + std::to_string(node.entriesIn) + " in, " + std::to_string(node.entriesOut) +
           " out\">";
    out += "<line x1=\"0\" y1=\"39.5\" x2=\"100\" y2=\"39.5\"/>";
    for (std::size_t i = 0; i < weeks; ++i) {
      // Oldest week on the left, this week on the right.
      const WeekCount& week = node.weeks[weeks - 1 - i];
      // In a slot of 25 the first bar runs from 3 to 12 and the second from 13 to 22, which leaves
      // 1 between the pair and 6 before the next week's.
      const double x = static_cast<double>(i) * slot;
      const double barWidth = slot * 0.36;
      // The largest count fills 38 units, from y 1 down to 39, just over the base line. SVG
      // measures y from the top, so a bar starts at 39 less its height: 50 entries where the most
      // is 200 give a height of 9.5 from y 29.5.
      const double inHeight = 38.0 * static_cast<double>(week.in) / static_cast<double>(most);
      const double outHeight = 38.0 * static_cast<double>(week.out) / static_cast<double>(most);
      out += "<rect class=\"in\" x=\"" + Number(x + slot * 0.12) + "\" y=\"" + Number(39 - inHeight) + "\" width=\"" +
             Number(barWidth) + "\" height=\"" + Number(inHeight) + "\"/>";
      out += "<rect class=\"out\" x=\"" + Number(x + slot * 0.52) + "\" y=\"" + Number(39 - outHeight) + "\" width=\"" +
             Number(barWidth) + "\" height=\"" + Number(outHeight) + "\"/>";
    }
    out += "</svg></div>";
  }
  out += "<div class=\"axis\"><span>&nbsp;</span><span><span>" + std::to_string(weeks) +
         " weeks ago</span><span>this week</span></span></div>";
}

// Under the waiting count: how many the mailer holds, how old the oldest
// is, and the mailer's last failed call.
std::string WaitingNote(const NodeActivity& node, std::int64_t now) {
  // Returns finished HTML, so the mailer's failure text is escaped here and the caller must add
  // the note as it is. The failure is told even when nothing waits, and with neither part the
  // result is empty, which leaves just the number in the cell.
  std::string note;
  if (node.waiting > 0) {
    note += std::to_string(node.waitingAtMailer) + " at the mailer, the oldest " + AgeText(node.oldestWaiting, now);
  }
  if (node.mailerFailedAt) {
    note += std::string(note.empty() ? "" : "; ") + "call failed " + AgeText(node.mailerFailedAt, now) + " ago: " +
            Html(node.mailerFailure);
  }
  return note.empty() ? note : "<br><small>" + note + "</small>";
}

void NodeTable(std::string& out, const NetworkView& view) {
  out +=
      "<div class=\"table-wrap\"><table><thead><tr><th>node</th><th>name</th><th>last received</th>"
      "<th class=\"num\">age</th><th>last sent</th><th class=\"num\">age</th><th class=\"num\">in</th>"
      "<th class=\"num\">new</th><th class=\"num\">out</th><th class=\"num\">waiting</th><th></th></tr></thead><tbody>";
  // The cells must keep the order of the eleven headings above. The last heading is blank and
  // belongs to the SILENT flag.
  for (const NodeActivity& node : view.nodes) {
    out += "<tr><td>" + Html(node.address) + "</td><td>" + Html(node.name) + "</td><td>" + Utc(node.lastReceived) +
           (node.lastReceivedPacket.empty() ? "" : " <small>" + Html(node.lastReceivedPacket) + "</small>") +
           "</td><td class=\"num\">" + AgeText(node.lastReceived, view.now) + "</td><td>" + Utc(node.lastSent) +
           (node.lastSentPacket.empty() ? "" : " <small>" + Html(node.lastSentPacket) + "</small>") +
           "</td><td class=\"num\">" + AgeText(node.lastSent, view.now) + "</td><td class=\"num\">" +
           std::to_string(node.entriesIn) + "</td><td class=\"num\">" + std::to_string(node.entriesNew) +
           "</td><td class=\"num\">" + std::to_string(node.entriesOut) + "</td><td class=\"num\">" +
           std::to_string(node.waiting) + WaitingNote(node, view.now) + "</td><td class=\"flag\">" +
           (node.silent ? "SILENT" : "") + "</td></tr>";
  }
  out += "</tbody></table></div>";
}

void UnlistedTable(std::string& out, const NetworkView& view) {
  // Leaves before any markup, so that no empty panel appears. Unlike NodeTable, this function
  // opens and closes its own section, which is why the page calls it between sections.
  if (view.unlisted.empty()) return;
  out += "<section class=\"panel table-panel\"><h2>Sent packets, not in the node table</h2>";
  out +=
      "<div class=\"table-wrap\"><table><thead><tr><th>node</th><th>last received</th>"
      "<th class=\"num\">age</th><th class=\"num\">packets in the inbound</th></tr></thead><tbody>";
  for (const NodeActivity& node : view.unlisted) {
    out += "<tr><td>" + Html(node.address) + "</td><td>" + Utc(node.lastReceived) + "</td><td class=\"num\">" +
           AgeText(node.lastReceived, view.now) + "</td><td class=\"num\">" + std::to_string(node.inboundLeft) +
           "</td></tr>";
  }
  out += "</tbody></table></div></section>";
}

}  // namespace

// Builds the page from top to bottom in one string, which the helpers append to. Except for the
// unlisted nodes, the sections are opened and closed here, so a helper moved elsewhere needs its
// section moved with it.
std::string NetworkPage(const NetworkView& view) {
  std::size_t silent = 0;
  for (const NodeActivity& node : view.nodes) silent += node.silent ? 1 : 0;
  // The charset must stay UTF-8: Html produces it, and the middle dots in the texts below are
  // written in it directly.
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>VELDRIS network at " + Html(view.ownAddress) + "</title>\n<style>" + std::string(kStyle) +
         "</style>\n</head>\n<body>\n<main>\n";
  out += "<h1>VELDRIS network at " + Html(view.ownAddress) + "</h1>\n";
  // The std::string around the choice is needed because two plain literals can't be joined with +.
  out += "<p class=\"summary\">" + std::string(view.coordinator ? "Co-ordinator" : "Member") + " · " +
         std::to_string(view.nodes.size()) + " node" + (view.nodes.size() == 1 ? "" : "s") + " · " +
         std::to_string(silent) + " silent for more than " + std::to_string(view.options.silentDays) +
         " days · entries over the last " + std::to_string(view.options.days) + " days · " + Utc(view.now) +
         " UTC</p>\n";
  out += "<div class=\"panels\">\n<section class=\"panel star-panel\"><h2>Who was heard from</h2>";
  Star(out, view);
  Legend(out, view);
  out += "</section>\n<section class=\"panel chart-panel\">";
  WeekChart(out, view);
  out += "</section>\n</div>\n<section class=\"panel table-panel\"><h2>Nodes</h2>";
  NodeTable(out, view);
  out += "</section>\n";
  UnlistedTable(out, view);
  // Skipped and future-dated lines are mentioned only when there are some, so an ordinary footer
  // shows just the number of ledger lines.
  out += "<footer>Made by tarnwickctl network from " + std::string(exchange::kLedgerFileName) + " (" +
         std::to_string(view.ledgerLines) + " lines" +
         (view.ledgerSkipped > 0 ? ", " + std::to_string(view.ledgerSkipped) + " skipped" : std::string()) +
         (view.ledgerFuture > 0 ? ", " + std::to_string(view.ledgerFuture) + " dated after now, not counted"
                                : std::string()) +
         ").</footer>\n</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace tarnwick::ctl
