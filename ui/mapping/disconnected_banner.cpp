/*
 * Maps each connection problem to a reason that is appended to the disconnect notice.
 */
#include "ui/mapping/disconnected_banner.hpp"

namespace tunvex {

QString disconnected_banner_text(ConnectionProblem problem)
{
    const char* reason = "";
    switch (problem) {
    case ConnectionProblem::none:
        break;
    case ConnectionProblem::certificate_untrusted:
        reason = "服务器证书不受信任";
        break;
    case ConnectionProblem::certificate_wrong_name:
        reason = "服务器证书与服务器地址不符";
        break;
    case ConnectionProblem::certificate_out_of_date:
        reason = "服务器证书已过期或尚未生效";
        break;
    case ConnectionProblem::tls_handshake_failed:
        reason = "加密连接(TLS)握手失败";
        break;
    }
    // For none the reason stays empty, so only the plain notice is shown.
    return QString::fromUtf8("  已与服务器断开...") + QString::fromUtf8(reason);
}

}  // namespace tunvex
