#include "repair.hpp"

#include <exception>

#include <qpdf/QPDFWriter.hh>

#include "dispatch.hpp"
#include "pdf_util.hpp"

namespace vno {

namespace {

constexpr std::string_view no_pages_text = "Couldn't read the PDF: it has no pages libqpdf can find.";

void name_type(QPDFObjectHandle node, const char* type) {
  if (node.isDictionary() && !node.getKey("/Type").isNameAndEquals(type))
    node.replaceKey("/Type", QPDFObjectHandle::newName(type));
}

}  // namespace

std::expected<std::string, std::string> repair_pdf(std::string_view bytes) {
  // A password other than the empty one is refused here: the page decrypts
  // such a file itself before it builds.
  auto loaded = pdf::load_pdf(bytes);
  if (!loaded) return std::unexpected(loaded.error());
  QPDF& pdf = **loaded;
  try {
    QPDFObjectHandle root = pdf.getRoot();
    name_type(root, "/Catalog");
    name_type(root.getKey("/Pages"), "/Pages");
    // Reading the page list mends the tree as libqpdf reads it: loops cut,
    // a page listed twice copied, inherited boxes kept.
    const auto pages = pdf.getAllPages();
    if (pages.empty()) return std::unexpected(std::string(no_pages_text));
    for (const auto& page : pages) name_type(page, "/Page");
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setPreserveEncryption(false);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& e) {
    return std::unexpected("Couldn't read the PDF: " + std::string(e.what()));
  }
}

Reply cmd_repair_pdf(const Call& call) {
  auto pdf = call.raw_body();
  if (!pdf) return Reply::error(pdf.error());
  auto out = repair_pdf(*pdf);
  if (!out) return Reply::error(out.error());
  return Reply::bytes(std::move(*out));
}

}  // namespace vno
