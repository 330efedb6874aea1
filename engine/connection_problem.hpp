// Why the last attempt to reach the relay failed, where the user can act on
// it: a TLS relay whose certificate this device does not accept. The window
// shows it with its disconnected banner; the log has OpenSSL's own words.
#pragma once

namespace tunvex {

enum class ConnectionProblem {
    none,                      // connected, or failed for another reason (refused, unreachable, lost)
    certificate_untrusted,     // the chain does not lead to a trusted CA
    certificate_wrong_name,    // the certificate does not name the host the address gives
    certificate_out_of_date,   // expired or not yet valid
    tls_handshake_failed,      // no certificate complaint: e.g. the relay speaks no TLS there
};

// The problem of a failed TLS handshake from OpenSSL's verify result
// (X509_V_OK when the certificate was not what failed).
ConnectionProblem tls_problem(long verify_result);

}  // namespace tunvex
