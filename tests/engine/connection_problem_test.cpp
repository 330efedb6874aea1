/*
 * Checks that tls_problem sorts OpenSSL certificate verification codes into the ConnectionProblem
 * a user can act on. Unknown issuers and self-signed certificates, name mismatches, and expiry
 * each map to their own problem, while X509_V_OK maps to a plain handshake failure.
 */
#include "engine/connection_problem.hpp"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

namespace tunvex {
namespace {

TEST(ConnectionProblem, CertificateVerdictsTheUserCanActOn)
{
    const std::pair<long, ConnectionProblem> cases[] = {
        {X509_V_OK, ConnectionProblem::tls_handshake_failed},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, ConnectionProblem::certificate_untrusted},
        {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, ConnectionProblem::certificate_untrusted},
        {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, ConnectionProblem::certificate_untrusted},
        {X509_V_ERR_HOSTNAME_MISMATCH, ConnectionProblem::certificate_wrong_name},
        {X509_V_ERR_IP_ADDRESS_MISMATCH, ConnectionProblem::certificate_wrong_name},
        {X509_V_ERR_CERT_HAS_EXPIRED, ConnectionProblem::certificate_out_of_date},
        {X509_V_ERR_CERT_NOT_YET_VALID, ConnectionProblem::certificate_out_of_date},
    };
    // A failing case is labelled with OpenSSL's own text for its code.
    for (const auto& [verify, problem] : cases)
        EXPECT_EQ(tls_problem(verify), problem) << X509_verify_cert_error_string(verify);
}

}  // namespace
}  // namespace tunvex
