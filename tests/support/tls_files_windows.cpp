// Running the host's programs from the Windows tests (support/tls_files.h, support/tls_relay.h).
// Under Wine a Unix program can be started like a Windows one, but its end cannot be waited for:
// the command writes its exit status into a file last, and that file is waited for.
#include <windows.h>
// After windows.h, whose types it uses.
#include <wincrypt.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "settings/text_codec.h"
#include "support/temp_dir.h"
#include "support/tls_files.h"
#include "support/tls_relay.h"

namespace {

using UnixName = char*(CDECL*)(LPCWSTR);
using DosName = LPWSTR(CDECL*)(LPCSTR);

// Wine's own conversions between its paths and the host's; none outside Wine.
template <typename Function>
Function wineExport(const char* name) {
    // GetModuleHandleW takes no reference, so there is nothing to release. On plain Windows
    // GetProcAddress finds no such export and the caller gets null.
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // Through void*: a FARPROC is no function type of its own for the compiler.
    return kernel == nullptr
               ? nullptr
               : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

// The Windows path of a host path, empty outside Wine or when Wine has no name for it. Wine
// allocates the result on the process heap, so it is copied and then freed with HeapFree.
std::wstring dosName(const char* unixPath) {
    const auto convert = wineExport<DosName>("wine_get_dos_file_name");
    LPWSTR name = convert != nullptr ? convert(unixPath) : nullptr;
    if (name == nullptr) {
        return {};
    }
    std::wstring out(name);
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// A command line argument as the Windows rules read it back.
std::wstring quotedArgument(const std::wstring& argument) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: n of them there become 2n + 1, the last one
        // escaping the quote, and elsewhere they stay n. One backslash and a quote thus come out
        // as three backslashes and a quote.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Starts a host program; it runs on by itself.
bool startHostProgram(const char* program, const std::vector<std::string>& arguments) {
    // CreateProcessW needs the program under its Windows path, while the program still sees its
    // Unix name as its first argument. An empty path also stops the call outside Wine.
    const std::wstring application = dosName(program);
    if (application.empty()) {
        return false;
    }
    std::wstring line = quotedArgument(fromUtf8(program));
    for (const std::string& argument : arguments) {
        line += L" " + quotedArgument(fromUtf8(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The line is passed as a mutable buffer because CreateProcessW may write into it.
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return false;
    }
    // Closing the handles does not end the process; callers learn of its progress through files it
    // writes.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// Sees only that the name exists, not that the content is complete, so a writer has to fill the
// file under another name and rename it to `path`.
bool waitForFile(const std::string& path, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (GetFileAttributesW(fromUtf8(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Within single quotes the shell takes everything literally but the quote itself, which is written
// by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs `command` through the host's shell; its output goes to `outputFile` (a host path) or
// nowhere. True when it exits with 0.
bool runHost(const std::string& command, std::string* output) {
    // A folder for each call keeps the files of simultaneous runs apart and takes them away on
    // return.
    const TempDir dir;
    const std::string status = dir.file("status");
    const std::string out = dir.file("out");
    const std::string errors = dir.file("errors");
    const std::string hostStatus = hostPath(status);
    const std::string hostOut = hostPath(out);
    const std::string hostErrors = hostPath(errors);
    if (hostStatus.empty() || hostOut.empty() || hostErrors.empty()) {
        return false;
    }
    // The parentheses let the redirections cover the whole command, and keep an `exit` in it from
    // skipping the status. The status is written to a .part file and renamed, so waitForFile()
    // never finds it half written.
    const std::string script = "PATH=/usr/bin:/bin; export PATH; (" + command + ") >" +
                               (output != nullptr ? shellQuoted(hostOut) : "/dev/null") + " 2>" +
                               shellQuoted(hostErrors) + "; echo $? >" +
                               shellQuoted(hostStatus + ".part") + " && mv " +
                               shellQuoted(hostStatus + ".part") + " " + shellQuoted(hostStatus);
    if (!startHostProgram("/bin/sh", {"-c", script}) ||
        !waitForFile(status, std::chrono::seconds(120))) {
        std::fprintf(stderr, "the host's shell did not run: %s\n", command.c_str());
        return false;
    }
    if (output != nullptr) {
        *output = readFileBytes(out);
    }
    // Tests the start of the text only: a status of 10 gives "10\n", which holds "0\n" too, but
    // not at position 0.
    if (readFileBytes(status).rfind("0\n", 0) != 0) {
        std::fprintf(stderr, "failed on the host: %s\n%s", command.c_str(),
                     readFileBytes(errors).c_str());
        return false;
    }
    return true;
}

// A relay that ends TLS and passes the plain bytes to `target` on loopback, one thread for each
// client. Its six arguments must keep the order in which TlsRelay passes them, with '-' for no
// chain. tls.pending() is asked before select() because bytes already decrypted no longer show on
// the socket. The port file is renamed into place once the socket listens, so its presence means
// both a complete number and a relay that takes connections. The loop ends at the stop file, or
// after 600 s without one.
const char* const kRelayScript = R"(
import os, select, socket, ssl, sys, threading, time
port_file, cert, key, chain, target, stop_file = sys.argv[1:7]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
if chain != '-':
    with open(cert) as a, open(chain) as b, open(port_file + '.chain', 'w') as out:
        out.write(a.read() + b.read())
    cert = port_file + '.chain'
context.load_cert_chain(cert, key)
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(64)
listener.settimeout(0.05)

def relay(client):
    backend = None
    try:
        client.settimeout(30)
        tls = context.wrap_socket(client, server_side=True)
        tls.settimeout(None)
        backend = socket.create_connection(('127.0.0.1', int(target)))
        while True:
            readable = [tls] if tls.pending() else select.select([tls, backend], [], [])[0]
            for source in readable:
                data = source.recv(65536)
                if not data:
                    return
                (backend if source is tls else tls).sendall(data)
    except Exception:
        pass
    finally:
        for s in (client, backend):
            try:
                if s is not None:
                    s.close()
            except Exception:
                pass

with open(port_file + '.part', 'w') as out:
    out.write(str(listener.getsockname()[1]))
os.rename(port_file + '.part', port_file)
started = time.time()
while not os.path.exists(stop_file) and time.time() - started < 600:
    try:
        client, _ = listener.accept()
    except socket.timeout:
        continue
    threading.Thread(target=relay, args=(client,), daemon=True).start()
)";

}  // namespace

std::string hostPath(const std::string& path) {
    const auto convert = wineExport<UnixName>("wine_get_unix_file_name");
    if (convert == nullptr) {
        return {};
    }
    // Wine names only paths whose folders are there: the rest of one that is not yet is added
    // to what its nearest existing folder is named.
    std::string known = path;
    // The part cut off so far, with its leading separator. If C:\t exists and C:\t\a does not,
    // C:\t\a/b is cut to C:\t with \a/b here, and the result is the host's name of C:\t followed
    // by /a/b.
    std::string rest;
    for (;;) {
        char* name = convert(fromUtf8(known).c_str());
        if (name != nullptr) {
            std::string out(name);
            HeapFree(GetProcessHeap(), 0, name);
            for (char& c : rest) {
                c = c == '\\' ? '/' : c;
            }
            return out + rest;
        }
        const std::size_t separator = known.find_last_of("/\\");
        // Each pass shortens `known` by one component, so the loop ends here at the latest, when
        // no folder is left to try.
        if (separator == std::string::npos || separator == 0) {
            return {};
        }
        rest = known.substr(separator) + rest;
        known.erase(separator);
    }
}

bool runShell(const std::string& command) {
    return runHost(command, nullptr);
}

bool runShellOutput(const std::string& command, std::string& output) {
    return runHost(command, &output);
}

// Returns with port_ unset by this code when the relay does not start or names no port within 30
// s.
TlsRelay::TlsRelay(const CertificateFiles& served, std::uint16_t target, const std::string& chain) {
    const std::string script = dir_.file("relay.py");
    writeFileBytes(script, kRelayScript);
    const std::string portFile = dir_.file("port");
    if (!startHostProgram("/usr/bin/python3",
                          {hostPath(script), hostPath(portFile), hostPath(served.certificate),
                           hostPath(served.key), chain.empty() ? std::string("-") : hostPath(chain),
                           std::to_string(target), hostPath(dir_.file("stop"))}) ||
        !waitForFile(portFile, std::chrono::seconds(30))) {
        return;
    }
    port_ = static_cast<std::uint16_t>(std::stoi(readFileBytes(portFile)));
}

TlsRelay::~TlsRelay() {
    // The relay's accept() times out every 0.05 s, so an idle relay checks for this file about
    // twice during the pause below.
    writeFileBytes(dir_.file("stop"), "stop\n");
    // The relay looks for it between connections; its folder goes with it after a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

namespace {

// The current user's trusted roots, not the machine's. The caller closes the store.
HCERTSTORE userRoots() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
}

}  // namespace

// Decodes the PEM file and adds the certificate to the user's roots. ok_ is set only by the last
// step, so an early return leaves the destructor with nothing to remove.
TrustedTestCa::TrustedTestCa(const std::string& caFile) {
    const std::string pem = readFileBytes(caFile);
    DWORD size = 0;
    // Without a buffer the call only reports the size needed; the second call decodes and sets
    // `size` to the bytes written, to which der_ is then cut.
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        return;
    }
    der_.assign(size, '\0');
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der_.data()),
                              &size, nullptr, nullptr)) {
        return;
    }
    der_.resize(size);
    HCERTSTORE store = userRoots();
    if (store == nullptr) {
        return;
    }
    // With USE_EXISTING a certificate that is already in the store counts as success and is not
    // added twice.
    ok_ = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                           reinterpret_cast<const BYTE*>(der_.data()), size,
                                           CERT_STORE_ADD_USE_EXISTING, nullptr) != FALSE;
    CertCloseStore(store, 0);
}

TrustedTestCa::~TrustedTestCa() {
    if (!ok_) {
        return;
    }
    HCERTSTORE store = userRoots();
    if (store == nullptr) {
        return;
    }
    PCCERT_CONTEXT mine =
        CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()),
                                     static_cast<DWORD>(der_.size()));
    // Deleting needs the store's own context of the certificate; `mine` is built from der_,
    // belongs to no store and serves only as the pattern to search for.
    PCCERT_CONTEXT found = mine == nullptr
                               ? nullptr
                               : CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                            CERT_FIND_EXISTING, mine, nullptr);
    if (found != nullptr) {
        CertDeleteCertificateFromStore(found);  // frees `found`
    }
    if (mine != nullptr) {
        CertFreeCertificateContext(mine);
    }
    CertCloseStore(store, 0);
}
