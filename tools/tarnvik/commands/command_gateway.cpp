// gateway: the CiA 309-3 ASCII protocol on standard input and output and on
// a TCP port of the loopback interface, one session for all its clients.
#include "commands/commands.h"
#include "command_line/exit_status.h"
#include "command_line/output.h"
#include "gateway/gateway_server.h"
#include "service/shared_session.h"
#include "session/session.h"

namespace cli {

void RunGateway(Context &context) {
    ExpectWords(context, 0, 0);
    if (context.in_shell || !context.session_options)
        UsageError("gateway runs a session of its own: start it instead of shell");
    gateway::GatewayOptions options;
    const std::string listen = context.args.value("listen").value_or("127.0.0.1:60000");
    if (listen != "none") options.listen = gateway::ParseEndpoint(listen);
    SessionOptions session_options = *context.session_options;
    session_options.progress = false;
    SharedSession service(session_options, context.sheets, context.out);
    gateway::ServeGateway(service, options);
}

} // namespace cli
