/*
 * Tests a command that takes the bytes of a damaged PDF and answers with a rewritten one, or with
 * an error. The input is built by hand with a useless cross-reference table, so the objects can be
 * found only by scanning the file. Each good reply is loaded again and checked for its page, its
 * catalog entries and the absence of encryption.
 */
#include "repair.hpp"

#include <string>

#include <gtest/gtest.h>
#include <qpdf/QPDFWriter.hh>

#include "dispatch.hpp"
#include "pdf_util.hpp"
#include "support/fake_app.hpp"
#include "support/run_handler.hpp"

namespace vno {
namespace {

// One page whose catalog names no /Type, written with a cross-reference
// table whose offsets all point nowhere and a startxref past the end.
std::string damaged_pdf(bool catalog_type) {
  const std::string objects[] = {
      catalog_type ? "<< /Type /Catalog /Pages 2 0 R /Lang (en) >>" : "<< /Pages 2 0 R /Lang (en) >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
      "<< /Length 19 >>\nstream\n0 0 1 rg 0 0 9 9 re\nendstream",
  };
  // Objects are numbered from 1 in array order, which is what the references and /Root rely on.
  // Each table entry gives offset 3, inside the header line, and /Size 5 counts the four objects
  // plus the free entry 0.
  std::string out = "%PDF-1.7\n";
  for (int i = 0; i < 4; ++i) out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  out += "xref\n0 5\n0000000000 65535 f \n";
  for (int i = 0; i < 4; ++i) out += "0000000003 00000 n \n";
  out += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n99999\n%%EOF\n";
  return out;
}

Reply call(const std::string& body) { return testing::run_raw(cmd_repair_pdf, body); }

TEST(RepairPdf, RewritesADamagedFileWithItsObjectsAndTypesNamed) {
  for (bool typed : {true, false}) {
    Reply reply = call(damaged_pdf(typed));
    ASSERT_EQ(reply.kind, Reply::Kind::bytes) << reply.data;
    auto doc = pdf::load_pdf(reply.data);
    ASSERT_TRUE(doc) << doc.error();
    // The rewrite reads back without any repair of its own.
    EXPECT_FALSE((*doc)->anyWarnings());
    QPDFObjectHandle root = (*doc)->getRoot();
    EXPECT_TRUE(root.getKey("/Type").isNameAndEquals("/Catalog"));
    EXPECT_EQ(root.getKey("/Lang").getUTF8Value(), "en");
    auto pages = (*doc)->getAllPages();
    ASSERT_EQ(pages.size(), 1u);
    // 19 is the full length of the content stream, so the drawing commands survived the rewrite.
    EXPECT_EQ(pages[0].getKey("/Contents").getStreamData(qpdf_dl_all)->getSize(), 19u);
  }
}

TEST(RepairPdf, AFileUnderRc4WithAnEmptyUserPasswordComesOutPlain) {
  auto plain = pdf::load_pdf(damaged_pdf(true));
  ASSERT_TRUE(plain) << plain.error();
  // The writer reads from the loaded document while writing, so plain must stay alive until write
  // returns. The buffer can be fetched only after that.
  QPDFWriter writer(**plain);
  writer.setOutputMemory();
  // An empty user password lets the file open without asking, though its strings and streams are
  // encrypted. Reading /Lang as "en" below shows that they were decrypted.
  writer.setR3EncryptionParametersInsecure("", "owner", true, true, true, true, true, true, qpdf_r3p_full);
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  const std::string locked(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());

  Reply reply = call(locked);
  ASSERT_EQ(reply.kind, Reply::Kind::bytes) << reply.data;
  auto doc = pdf::load_pdf(reply.data);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_FALSE(pdf::names_encrypt(**doc));
  EXPECT_EQ((*doc)->getRoot().getKey("/Lang").getUTF8Value(), "en");
}

TEST(RepairPdf, RefusesWhatNoReaderCanTake) {
  testing::expect_refuses_json_and_junk("repair_pdf");
  // A page tree with no page in it leaves nothing to save.
  std::string empty = damaged_pdf(true);
  // Both texts are 22 characters long, so the rest of the file keeps its position. The page object
  // stays but no tree names it.
  empty.replace(empty.find("/Kids [3 0 R] /Count 1"), 22, "/Kids [] /Count 0     ");
  Reply none = call(empty);
  EXPECT_EQ(none.kind, Reply::Kind::error);
}

}  // namespace
}  // namespace vno
