/*
 * Compares the generated descriptors for the key and certificate messages with tables written out
 * by hand, so that a changed number, label, type or name makes a test fail. The first two tests
 * read only descriptors, going from the file's declarations down to single fields. The last one
 * builds a Certificate to see how required fields and an unset enum behave at run time. No state
 * passes between the tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/tickets_message.pb.h"

namespace velk {
namespace {

using schema_test::ExpectEnum;
using schema_test::ExpectFields;

// The file descriptor is reached through Certificate, but any message declared in the same proto
// file would lead to it. Names and declaration order are both compared, so moving a message or
// nested type fails here even though it leaves the wire format alone.
TEST(TicketsMessageTest, FileDeclaresKeyCertificateAndNestedTypes) {
  const auto* file = Certificate::descriptor()->file();
  EXPECT_EQ(file->name(), "velk/share/proto/cs/tickets_message.proto");
  EXPECT_EQ(file->package(), "velk");
  // An assertion that stops the test is needed here, because dependency(0) below may only be read
  // when an import exists.
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(),
            "velk/share/proto/velk_common_message.proto");
  schema_test::ExpectMessageOrder(
      file,
      {"QueryKeyRequest", "QueryKeyResponse", "ApplyPersonalCertificateRequest",
       "ApplyPersonalCertificateResponse", "Certificate"});
  const auto* cert = Certificate::descriptor();
  // The loop below indexes both kNested and the nested types up to 4, so the count has to be
  // settled first. A new nested type needs a change in this count, in the array and in the loop
  // bound.
  ASSERT_EQ(cert->nested_type_count(), 5);
  const char* const kNested[] = {"RsaPublicKeyInfo", "BasicInfo",
                                 "PublicKeyInfo", "ContentInfo",
                                 "SignatureInfo"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cert->nested_type(i)->name(), kNested[i]);
  }
  ASSERT_EQ(cert->enum_type_count(), 1);
  // Numbering starts at 1, so 0 is not a value of this enum. The last test relies on that.
  ExpectEnum(Certificate_AlgorithmType_descriptor(),
             {{"Rsa_Encryption", 1}, {"Sha1WithRsa_Encryption", 2}});
  EXPECT_EQ(Certificate_AlgorithmType_descriptor()->full_name(),
            "velk.Certificate.AlgorithmType");
}

TEST(TicketsMessageTest, MessagesHaveTheirFields) {
  // A row gives the full message name, field number, label, type and field name. Message and enum
  // types carry their whole scope, so a nested type reads velk.Certificate.BasicInfo, while
  // scalars stand bare. ContentInfo is the type of no field in these rows: field 4 of Certificate,
  // content, is plain bytes.
  ExpectFields({
      {"velk.QueryKeyRequest", 1, "optional", "velk.SessionStamp", "stamp"},
      {"velk.QueryKeyRequest", 2, "required", "uint64", "key_id"},
      {"velk.QueryKeyRequest", 3, "optional", "uint32", "last_update"},
      {"velk.QueryKeyResponse", 1, "required", "int32", "result"},
      {"velk.QueryKeyResponse", 2, "optional", "uint64", "key_id"},
      {"velk.QueryKeyResponse", 3, "optional", "int32", "key_type"},
      {"velk.QueryKeyResponse", 4, "optional", "string", "key_content"},
      {"velk.QueryKeyResponse", 5, "optional", "uint32", "expire_time"},
      {"velk.ApplyPersonalCertificateRequest", 1, "optional",
       "velk.SessionStamp", "stamp"},
      {"velk.ApplyPersonalCertificateRequest", 2, "required", "uint64",
       "xkqid"},
      {"velk.ApplyPersonalCertificateRequest", 3, "required", "uint64",
       "gameid"},
      {"velk.ApplyPersonalCertificateRequest", 4, "optional", "uint32",
       "valid_time"},
      {"velk.ApplyPersonalCertificateRequest", 5, "required", "string",
       "token"},
      {"velk.ApplyPersonalCertificateResponse", 1, "required", "int32",
       "result"},
      {"velk.ApplyPersonalCertificateResponse", 2, "optional", "string",
       "certificate_base64"},
      {"velk.Certificate", 1, "required", "int32", "result"},
      {"velk.Certificate", 2, "optional", "velk.Certificate.BasicInfo",
       "basic_info"},
      {"velk.Certificate", 3, "optional", "velk.Certificate.PublicKeyInfo",
       "public_key"},
      {"velk.Certificate", 4, "optional", "bytes", "content"},
      {"velk.Certificate", 5, "optional", "velk.Certificate.SignatureInfo",
       "signature"},
      {"velk.Certificate.RsaPublicKeyInfo", 1, "optional", "uint32",
       "key_bits"},
      {"velk.Certificate.RsaPublicKeyInfo", 2, "optional", "bytes", "modulus"},
      {"velk.Certificate.RsaPublicKeyInfo", 3, "optional", "uint32",
       "exponent"},
      {"velk.Certificate.BasicInfo", 1, "optional", "string", "version"},
      {"velk.Certificate.BasicInfo", 2, "optional", "uint64", "serial_number"},
      {"velk.Certificate.BasicInfo", 3, "optional", "string", "issuer"},
      {"velk.Certificate.BasicInfo", 4, "optional", "uint32",
       "validity_not_before"},
      {"velk.Certificate.BasicInfo", 5, "optional", "uint32",
       "validity_not_after"},
      {"velk.Certificate.BasicInfo", 6, "optional", "uint64", "subject_xkqid"},
      {"velk.Certificate.BasicInfo", 7, "optional", "uint64", "subject_gameid"},
      {"velk.Certificate.PublicKeyInfo", 1, "optional",
       "velk.Certificate.AlgorithmType", "algorithm"},
      {"velk.Certificate.PublicKeyInfo", 2, "optional",
       "velk.Certificate.RsaPublicKeyInfo", "rsa_info"},
      {"velk.Certificate.ContentInfo", 1, "optional", "uint64", "xkqid"},
      {"velk.Certificate.ContentInfo", 2, "optional", "uint64", "gameid"},
      {"velk.Certificate.ContentInfo", 3, "optional", "bytes", "xkq_ticket"},
      {"velk.Certificate.ContentInfo", 4, "optional", "bytes", "session_key"},
      {"velk.Certificate.SignatureInfo", 1, "optional",
       "velk.Certificate.AlgorithmType", "algorithm"},
      {"velk.Certificate.SignatureInfo", 2, "optional", "bytes", "signature"},
  });
}

// IsInitialized also descends into submessages that are set. Neither basic_info nor public_key
// brings a required field of its own, so result alone decides the outcome.
TEST(TicketsMessageTest, CertificateNeedsOnlyItsResult) {
  Certificate certificate;
  certificate.mutable_basic_info()->set_issuer("x");
  certificate.mutable_public_key()->mutable_rsa_info();
  EXPECT_FALSE(certificate.IsInitialized());
  // Presence is what counts for a required field, not its value, so setting it to zero is enough.
  certificate.set_result(0);
  EXPECT_TRUE(certificate.IsInitialized());
  // An enum field with no declared default reads as the first value listed, here 1, and not as 0.
  EXPECT_EQ(Certificate_PublicKeyInfo().algorithm(),
            Certificate_AlgorithmType_Rsa_Encryption);
  EXPECT_FALSE(Certificate_AlgorithmType_IsValid(0));
}

}  // namespace
}  // namespace velk
