// Test tool: counts the marks Vega drew in each chart of a report, from the
// DOM that a headless browser dumped after rendering the page. A chart is the
// element with a data-chart="..." attribute and a mark is an element of an SVG group
// whose class names the role "role-mark" (axes, legends and titles have roles
// of their own). Prints one line per chart: its id and its number of marks.
// Usage: dom_marks <dumped-dom.html>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

/// Elements that start between `from` and `to`.
int elements_between(const std::string& dom, std::size_t from, std::size_t to) {
  int n = 0;
  for (std::size_t at = dom.find('<', from); at < to; at = dom.find('<', at + 1)) {
    const char next = at + 1 < dom.size() ? dom[at + 1] : '/';
    if (next != '/' && next != '!') ++n;
  }
  return n;
}

/// Marks in dom[from, to): the children of every leaf group of role "role-mark".
int marks_between(const std::string& dom, std::size_t from, std::size_t to) {
  int marks = 0;
  for (std::size_t at = dom.find("<g class=\"mark-", from); at < to; at = dom.find("<g class=\"mark-", at + 1)) {
    const std::size_t class_end = dom.find('"', at + 15);
    const std::string classes = dom.substr(at + 10, class_end - at - 10);
    if (classes.find("role-mark") == std::string::npos || classes.rfind("mark-group", 0) == 0) continue;
    const std::size_t open_end = dom.find('>', at);
    const std::size_t close = dom.find("</g>", open_end);
    marks += elements_between(dom, open_end + 1, std::min(close, to));
  }
  return marks;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: dom_marks <dumped-dom.html>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string dom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (dom.empty()) {
    std::cerr << "dom_marks: " << argv[1] << " is empty\n";
    return 1;
  }
  const std::string chart = " data-chart=\"";
  for (std::size_t at = dom.find(chart); at != std::string::npos;) {
    const std::size_t next = dom.find(chart, at + 1);
    const std::size_t id = at + chart.size();
    const std::string name = dom.substr(id, dom.find('"', id) - id);
    std::cout << name << ' ' << marks_between(dom, at, next == std::string::npos ? dom.size() : next) << '\n';
    at = next;
  }
  return 0;
}
