// SPDX-License-Identifier: MIT
// webtoggle: a line-oriented shell that operates one power-control device
// over HTTP. Options set the base URL, extra headers, JSON, the cookie engine
// and libcurl's trace, the authentication scheme, redirects, the time limit,
// retries and the audit log, and for https which certificates or key to
// trust, the client's certificate, key and passphrase (from a file or the
// environment) and old devices' TLS; the commands come on standard input
// (shell.h). --help and --version answer on standard output and end the run
// at once. A value out of its range is misuse, as an unknown option is. A
// signal that ends the loop ends the process once the session is ended.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <initializer_list>
#include <libgen.h>
#include <strings.h>
#include <unistd.h>

#include "error.h"
#include "mem.h"
#include "seconds.h"
#include "shell.h"

namespace {

// Long-only options, beyond the letters of the short ones.
enum {
    opt_cacert = 256,
    opt_pinnedpubkey,
    opt_digest,
    opt_anyauth,
    opt_location,
    opt_cert,
    opt_key,
    opt_legacy_tls,
    opt_help,
    opt_version,
    opt_add_header,
    opt_json,
    opt_max_time,
    opt_retry,
    opt_log,
    opt_cert_type,
    opt_key_type,
    opt_pass_file,
};

constexpr char usage_text[] = "Usage: webtoggle [--url URL] [--header string] [--cookies]\n";

[[noreturn]] void usage()
{
    std::fputs(usage_text, stderr);
    std::exit(1);
}

[[noreturn]] void help()
{
    std::fputs(usage_text, stdout);
    std::fputs("  -u, --url URL          the device's base URL\n"
               "  -H, --header LINE      an extra request header (the last one given)\n"
               "      --add-header LINE  one more extra request header (repeatable)\n"
               "  -c, --cookies          keep and send back cookies\n"
               "  -v, --verbose          libcurl's trace on standard error, credentials masked\n"
               "      --json             JSON bodies, and JSON asked for in answers\n"
               "      --digest           auth credentials by digest authentication\n"
               "      --anyauth          auth credentials by the scheme the device asks for\n"
               "      --location         follow redirects\n"
               "      --max-time SECONDS the limit of one request (default 5)\n"
               "      --retry N          send a failed request again up to N times (0 to 10)\n"
               "      --log FILE         append one JSON line per request to FILE\n"
               "      --cacert FILE      trust only the certificates in FILE\n"
               "      --pinnedpubkey KEY trust only the device's key KEY\n"
               "      --cert FILE        the client certificate\n"
               "      --cert-type TYPE   its form: PEM, DER or P12\n"
               "      --key FILE         the client certificate's private key\n"
               "      --key-type TYPE    its form: PEM or DER\n"
               "      --pass-file FILE   the key's passphrase, the first line of FILE\n"
               "                         (else WEBTOGGLE_KEY_PASS)\n"
               "      --legacy-tls       allow the TLS of old devices\n"
               "      --help             this text\n"
               "      --version          the version\n",
               stdout);
    std::exit(0);
}

// An option's value outside its range: a message and status 1, as misuse.
[[noreturn]] void bad_value(const char *option, const char *value)
{
    support::err(false, "invalid value for --%s: %s", option, value);
    usage();
}

long max_time_ms(const char *value)
{
    double seconds = 0;
    // Up to what a 32-bit millisecond count holds: 24 days.
    if (!support::read_seconds(value, 2147483.0, &seconds))
        bad_value("max-time", value);
    return std::max(1L, std::lround(seconds * 1000));
}

int retries(const char *value)
{
    char *end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || n < 0 || n > 10)
        bad_value("retry", value);
    return static_cast<int>(n);
}

const char *file_type(const char *option, const char *value, bool p12)
{
    for (const char *type : {"PEM", "DER", "P12"}) {
        if ((p12 || std::strcmp(type, "P12") != 0) && strcasecmp(value, type) == 0)
            return type;
    }
    bad_value(option, value);
}

int open_log(const char *path)
{
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        support::err_fatal(true, "cannot open the log %s", path);
    return fd;
}

// The first line of the file, its line end dropped; a copy the caller frees.
char *pass_from_file(const char *path)
{
    std::FILE *f = std::fopen(path, "r");
    if (f == nullptr)
        support::err_fatal(true, "cannot read the passphrase file %s", path);
    char *line = nullptr;
    std::size_t room = 0;
    const ssize_t n = getline(&line, &room, f);
    std::fclose(f);
    char *pass = support::mem_strdup(n > 0 ? line : "");
    pass[std::strcspn(pass, "\r\n")] = '\0';
    if (line != nullptr) {
        explicit_bzero(line, room);
        std::free(line);
    }
    return pass;
}

[[noreturn]] void version()
{
    std::printf("webtoggle %s %s\n", KELVARON_VERSION, curl_version());
    std::exit(0);
}

}  // namespace

int main(int argc, char **argv)
{
    support::err_setup(basename(argv[0]));

    static const option long_options[] = {
        {"url", required_argument, nullptr, 'u'},
        {"header", required_argument, nullptr, 'H'},
        {"cookies", no_argument, nullptr, 'c'},
        {"verbose", no_argument, nullptr, 'v'},
        {"cacert", required_argument, nullptr, opt_cacert},
        {"pinnedpubkey", required_argument, nullptr, opt_pinnedpubkey},
        {"digest", no_argument, nullptr, opt_digest},
        {"anyauth", no_argument, nullptr, opt_anyauth},
        {"location", no_argument, nullptr, opt_location},
        {"cert", required_argument, nullptr, opt_cert},
        {"key", required_argument, nullptr, opt_key},
        {"legacy-tls", no_argument, nullptr, opt_legacy_tls},
        {"help", no_argument, nullptr, opt_help},
        {"version", no_argument, nullptr, opt_version},
        {"add-header", required_argument, nullptr, opt_add_header},
        {"json", no_argument, nullptr, opt_json},
        {"max-time", required_argument, nullptr, opt_max_time},
        {"retry", required_argument, nullptr, opt_retry},
        {"log", required_argument, nullptr, opt_log},
        {"cert-type", required_argument, nullptr, opt_cert_type},
        {"key-type", required_argument, nullptr, opt_key_type},
        {"pass-file", required_argument, nullptr, opt_pass_file},
        {nullptr, 0, nullptr, 0},
    };
    webtoggle::options given;
    // At most one header per argument; null-terminated.
    auto **added = static_cast<const char **>(support::mem_zalloc(static_cast<int>(sizeof(char *)) * (argc + 1)));
    int added_count = 0;
    const char *log_path = nullptr, *pass_file = nullptr;
    for (int opt; (opt = getopt_long(argc, argv, "u:H:cv", long_options, nullptr)) != -1;) {
        switch (opt) {
        case 'u':
            given.url = optarg;
            break;
        case 'H':
            given.header = optarg;
            break;
        case 'c':
            given.cookies = true;
            break;
        case 'v':
            given.trace_to = stderr;
            break;
        case opt_cacert:
            given.cacert = optarg;
            break;
        case opt_pinnedpubkey:
            given.pinned_key = optarg;
            break;
        case opt_digest:
            given.auth_schemes = CURLAUTH_DIGEST;
            break;
        case opt_anyauth:
            given.auth_schemes = CURLAUTH_ANY;
            break;
        case opt_location:
            given.follow = true;
            break;
        case opt_cert:
            given.cert = optarg;
            break;
        case opt_key:
            given.key = optarg;
            break;
        case opt_legacy_tls:
            given.legacy_tls = true;
            break;
        case opt_add_header:
            added[added_count++] = optarg;
            break;
        case opt_json:
            given.json = true;
            break;
        case opt_max_time:
            given.max_time_ms = max_time_ms(optarg);
            break;
        case opt_retry:
            given.retries = retries(optarg);
            break;
        case opt_log:
            log_path = optarg;
            break;
        case opt_cert_type:
            given.cert_type = file_type("cert-type", optarg, true);
            break;
        case opt_key_type:
            given.key_type = file_type("key-type", optarg, false);
            break;
        case opt_pass_file:
            pass_file = optarg;
            break;
        case opt_help:
            help();
        case opt_version:
            version();
        default:
            usage();
        }
    }
    if (optind != argc)
        usage();
    given.added = added;
    // The passphrase never comes from the command line, where every user
    // of the machine can read it.
    char *key_pass = nullptr;
    if (pass_file != nullptr)
        key_pass = pass_from_file(pass_file);
    else if (const char *env = std::getenv("WEBTOGGLE_KEY_PASS"))
        key_pass = support::mem_strdup(env);
    given.key_pass = key_pass;
    if (log_path != nullptr)
        given.log_fd = open_log(log_path);

    if (curl_global_init(CURL_GLOBAL_ALL) != 0)
        support::err_fatal(false, "curl_global_init failed");
    int ending_signal = 0;
    {
        webtoggle::shell_state state;
        webtoggle::start(state, given);
        webtoggle::shell_loop(state);
        ending_signal = webtoggle::end(state);
    }  // the state released
    if (key_pass != nullptr) {
        explicit_bzero(key_pass, std::strlen(key_pass));
        support::mem_free(key_pass);
    }
    support::mem_free(static_cast<void *>(added));
    if (given.log_fd >= 0)
        close(given.log_fd);
    if (ending_signal != 0) {
        // The status a run ended by that signal has.
        std::fflush(stdout);
        std::signal(ending_signal, SIG_DFL);
        std::raise(ending_signal);
    }
    return 0;
}
