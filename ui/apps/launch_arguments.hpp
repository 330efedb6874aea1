// The parameters of a program launch as an argument vector. A ServiceExec's
// `para` text is split into arguments first (blanks separate, double quotes
// group, as on a Windows command line) and the placeholders are filled in
// afterwards, so a user name or password with blanks or quotes stays one
// argument and reaches the program intact.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunvex {

// What the login dialog gives a launch.
struct launch_credentials {
    std::string user;
    std::string password;
};

// The expanded arguments, plus the same with every password masked, which is
// the only form that may appear in diagnostics.
struct launch_arguments {
    std::vector<std::string> args;
    std::vector<std::string> shown;
    // Given to the program on its standard input (a password kept off the
    // command line, which every local user can read); empty: none.
    std::string input;

    bool empty() const { return args.empty(); }
};

// Arguments taken as they are, for callers that have no placeholders.
launch_arguments plain_arguments(std::vector<std::string> args);

// Splits a parameter text into arguments: blanks (space, tab) separate,
// "..." groups, \" is a quote, backslashes before a quote pair up.
std::vector<std::string> split_parameters(std::string_view text);

// Joins arguments into one command-line text that split_parameters reads
// back the same; arguments with blanks or quotes are quoted.
std::string join_command_line(const std::vector<std::string>& args);

// Splits para and replaces the first "%user", then the first "%pswd", then
// the first "%port", each search running over the text as changed so far.
// Without credentials only "%port" is replaced.
launch_arguments expand_parameters(std::string_view para, const std::optional<launch_credentials>& credentials,
                                   int port);

// Whether a parameter text takes the login's password ("%pswd").
bool uses_password(std::string_view para);

// The FreeRDP clients (xfreerdp and its siblings), by file name.
bool is_freerdp_client(std::string_view program_path);

// A FreeRDP client reads the password from its standard input instead of
// "/p:": the option becomes "/from-stdin:force" and the password, with a
// line end, the input. Nothing changes without a "/p:" argument.
void move_password_to_input(launch_arguments& arguments);

}  // namespace tunvex
