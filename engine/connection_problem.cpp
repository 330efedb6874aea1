/*
 * Maps an OpenSSL certificate verification result onto the ConnectionProblem the window shows for
 * a failed TLS handshake.
 */
#include "engine/connection_problem.hpp"

#include <openssl/x509_vfy.h>

namespace tunvex {

ConnectionProblem tls_problem(long verify_result)
{
    switch (verify_result) {
    // X509_V_OK means the certificate passed, so the handshake failed for another reason.
    case X509_V_OK:
        return ConnectionProblem::tls_handshake_failed;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return ConnectionProblem::certificate_wrong_name;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
        return ConnectionProblem::certificate_out_of_date;
    // Every other verify error, such as an unknown issuer, counts as untrusted.
    default:
        return ConnectionProblem::certificate_untrusted;
    }
}

}  // namespace tunvex
