/*
 * Counts and lists a PDF's pages within fixed limits and compares counts before and after a
 * rewrite. The iterative walk comes first and guards libqpdf's recursive listing, which all_pages
 * calls only when the walk succeeds. The rewrite checks build on all_pages: one takes the input's
 * count, the other holds the output against it.
 */
#include "page_tree.hpp"

#include <exception>
#include <set>

#include <qpdf/QPDFObjGen.hh>

#include "pdf_util.hpp"

namespace vno::pdf {

namespace {

std::string pages_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " page" : " pages"); }

}  // namespace

std::expected<std::size_t, std::string> walk_page_tree(QPDF& pdf) {
  // One entry of the explicit stack that replaces recursion: a node's Kids array and the index of
  // the kid to read next.
  struct Level {
    QPDFObjectHandle kids;
    int next = 0;
    bool indirect = false;
    QPDFObjGen id;
  };
  std::vector<Level> path;
  // The indirect nodes on the current path: a kid among them loops back.
  std::multiset<QPDFObjGen> on_path;
  std::size_t pages = 0;
  std::size_t visited = 0;
  // Pushing may reallocate path, so a reference to an earlier level must not be used after this
  // call.
  auto enter = [&](QPDFObjectHandle node) {
    Level level{node.getKey("/Kids"), 0, node.isIndirect(), node.getObjGen()};
    if (level.indirect) on_path.insert(level.id);
    path.push_back(std::move(level));
  };
  try {
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    if (!root.isDictionary()) return 0;
    enter(root);
    while (!path.empty()) {
      Level& top = path.back();
      if (!top.kids.isArray() || top.next >= top.kids.getArrayNItems()) {
        // Leaving a node takes its id off the path, so a node shared by two branches is walked,
        // and its pages counted, once for each.
        if (top.indirect) on_path.erase(on_path.find(top.id));
        path.pop_back();
        continue;
      }
      if (++visited > max_tree_nodes) return std::unexpected(std::string(large_tree_text));
      // The index moves on before the kid is read; otherwise a kid that throws would be tried
      // again until the node limit.
      const int index = top.next++;
      // A kid that can't be read is passed over, as libqpdf's own listing does.
      try {
        QPDFObjectHandle kid = top.kids.getArrayItem(index);
        if (!kid.isDictionary()) continue;
        if (!kid.hasKey("/Kids")) {
          ++pages;
          continue;
        }
        if (kid.isIndirect() && on_path.contains(kid.getObjGen())) continue;
        // The kid's level is path.size() + 1: with 999 levels open it may still be entered as
        // level 1000, with 1000 open it is refused. Leaf pages were counted above and never reach
        // this test.
        if (path.size() + 1 > max_tree_depth) return std::unexpected(std::string(deep_tree_text));
        enter(kid);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
    // A catalog or root that can't be read has no pages.
  }
  return pages;
}

std::expected<std::vector<QPDFObjectHandle>, std::string> all_pages(QPDF& pdf) {
  // The count is dropped; only the limits matter here.
  if (auto walked = walk_page_tree(pdf); !walked) return std::unexpected(walked.error());
  try {
    return pdf.getAllPages();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Couldn't read the PDF's pages: ") + e.what());
  }
}

std::expected<std::vector<QPDFObjectHandle>, std::string> pages_to_rewrite(QPDF& pdf) {
  auto pages = all_pages(pdf);
  // The limit errors are told apart by their text, so the walk must return exactly these
  // constants.
  if (!pages && (pages.error() == deep_tree_text || pages.error() == large_tree_text))
    return std::unexpected(pages.error());
  // A tree libqpdf can't list is as damaged as one it lists empty.
  if (!pages || pages->empty()) return std::unexpected(std::string(damaged_text));
  return pages;
}

std::expected<std::optional<std::size_t>, std::string> pages_to_rewrite(std::string_view bytes,
                                                                        const std::string& password) {
  auto pdf = load_pdf_view(bytes, password);
  // A success holding no count, which keep_if_same_pages takes as an unknown input.
  if (!pdf) return std::nullopt;
  auto pages = pages_to_rewrite(**pdf);
  if (!pages) return std::unexpected(pages.error());
  return pages->size();
}

std::expected<std::string, std::string> keep_if_same_pages(std::expected<std::string, std::string> output,
                                                           std::optional<std::size_t> input_pages,
                                                           const std::string& password) {
  if (!output) return output;
  // Stays 0 when the output can't be opened, so such a result fails either test below.
  std::size_t found = 0;
  if (auto pdf = load_pdf_view(*output, password)) {
    auto pages = all_pages(**pdf);
    if (!pages) return std::unexpected(pages.error());
    found = pages->size();
  }
  if (!input_pages) {
    if (found == 0) return std::unexpected(std::string(damaged_text));
    return output;
  }
  if (found != *input_pages)
    return std::unexpected("The result came out with " + pages_text(found) + " where the PDF has " +
                           pages_text(*input_pages) + ", so it was discarded.");
  return output;
}

}  // namespace vno::pdf
