#pragma once
// The page tree as every PDF operation reads it. libqpdf lists pages by
// recursion, one stack frame per level, so a tree some ten thousand levels
// deep ends the whole program; our own walk, without recursion and within a
// depth and a node limit, goes first and refuses such a tree with a
// sentence. The operations that write a PDF also compare page counts: a
// result with other than its input's pages is never handed back.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace vno::pdf {

inline constexpr std::string_view deep_tree_text = "This PDF has a page tree too deep to read.";
inline constexpr std::string_view large_tree_text = "This PDF has a page tree too large to read.";
inline constexpr std::string_view damaged_text = "This PDF is damaged: none of its pages could be read.";

// Levels below the root (the root is level 1). Real trees are a handful of
// levels deep; a thousand keeps libqpdf's recursion far from the end of any
// thread's stack, sanitizer builds included.
inline constexpr std::size_t max_tree_depth = 1000;
// Kids entries visited, counting a node once for every path that reaches
// it, so a tree whose nodes are shared many times over is refused rather
// than walked for ever.
inline constexpr std::size_t max_tree_nodes = 2'000'000;

// Our walk of the tree under the catalog's Pages: the number of pages it
// reaches, or deep_tree_text / large_tree_text. Nodes are what libqpdf
// takes for nodes (a dictionary with Kids); a node met again on its own path
// is not entered twice. A missing or unreadable tree has no pages.
std::expected<std::size_t, std::string> walk_page_tree(QPDF& pdf);

// The pages in page order as libqpdf lists them, once walk_page_tree has
// found the tree within its limits. Error: the walk's sentence, or "Couldn't
// read the PDF's pages: {}" with libqpdf's description.
std::expected<std::vector<QPDFObjectHandle>, std::string> all_pages(QPDF& pdf);

// all_pages for a PDF that is about to be rewritten; a document with no
// pages, or pages libqpdf can't list (a damaged file that its repair could
// rebuild only in part), gives damaged_text.
std::expected<std::vector<QPDFObjectHandle>, std::string> pages_to_rewrite(QPDF& pdf);

// The same for PDF bytes, opened with `password` when they are encrypted.
// Nothing when libqpdf can't open them for another reason than their page
// tree (not a PDF, a wrong password): the operation's own reading reports
// that in its words.
std::expected<std::optional<std::size_t>, std::string> pages_to_rewrite(std::string_view bytes,
                                                                        const std::string& password = {});

// `output` when it opens (with `password`) to `input_pages` pages, or to at
// least one page where the input's count is unknown; otherwise an error
// naming both counts (or damaged_text), so no caller writes a result that
// lost pages.
std::expected<std::string, std::string> keep_if_same_pages(std::expected<std::string, std::string> output,
                                                           std::optional<std::size_t> input_pages,
                                                           const std::string& password = {});

// `rewrite()` (a rewriting of `input`) checked both ways: its input by
// pages_to_rewrite, opened with `input_password`, before it runs, and its
// result by keep_if_same_pages, opened with `output_password`.
template <class Rewrite>
std::expected<std::string, std::string> rewrite_keeping_pages(std::string_view input, Rewrite&& rewrite,
                                                              const std::string& input_password = {},
                                                              const std::string& output_password = {}) {
  auto pages = pages_to_rewrite(input, input_password);
  if (!pages) return std::unexpected(pages.error());
  return keep_if_same_pages(rewrite(), *pages, output_password);
}

}  // namespace vno::pdf
