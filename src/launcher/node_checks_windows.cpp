/*
 * Fills a NodeFacts from Windows itself: the TCP listener tables, the firewall's COM objects, WMI,
 * the power plan, the registry, Docker's named pipes and wsl.exe. read_node_facts() starts the
 * firewall and Security Center readers on threads of their own, reads the rest on the calling
 * thread, and collects those two last against one shared deadline. The readers work independently,
 * so a failure in one becomes an error text in its own part and leaves the other parts usable.
 * Handles, strings and interface pointers go into an owning wrapper right after the call that
 * hands them out, which is what lets the readers return early at so many points.
 */
#include "launcher/node_checks_windows.hpp"

// winsock2 before windows.h; the IP helper, COM and the rest after both.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netfw.h>
#include <oleauto.h>
#include <powrprof.h>
#include <wbemidl.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

#include "base/c_handle.hpp"
#include "base/context.hpp"
#include "base/handle_windows.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "launcher/com_windows.hpp"
#include "launcher/texts.hpp"
#include "probe/node.hpp"
#include "probe/probe.hpp"

namespace tallowmere::launcher {

namespace {

// A COM or WMI call that has not answered by then is not waited for.
constexpr auto kServiceLimit = std::chrono::seconds(2);
// wsl.exe starts its service on first use, which takes a few seconds.
constexpr Duration kWslLimit = std::chrono::seconds(5);

/// An open registry key.
using RegistryKey = CHandle<std::remove_pointer_t<HKEY>, ::RegCloseKey>;
/// A string that COM handed out or was handed.
using Bstr = CHandle<OLECHAR, ::SysFreeString>;
/// A VARIANT's contents, cleared when done; the VARIANT itself lives beside it.
using ClearedVariant = CHandle<VARIANT, ::VariantClear>;

/// A reading that failed in `call`, in the system's words for `result`.
std::unexpected<std::string> failed(std::string_view call, HRESULT result) {
  return std::unexpected(hresult_error(call, result).message());
}

/// The text of a BSTR that `get` hands out, freed on every path.
template <class Get>
Reading<std::string> bstr_text(std::string_view call, Get get) {
  // The string is owned before the result is looked at, so an early return cannot leak it. A null
  // BSTR is COM's usual way to say "empty" and comes back as "", which for a rule's ports or
  // program means "any".
  BSTR raw = nullptr;
  const HRESULT r = get(&raw);
  const Bstr owned(raw);
  if (FAILED(r)) return failed(call, r);
  return owned ? to_utf8(std::wstring_view(owned.get(), ::SysStringLen(owned.get()))) : "";
}

/// Runs `read` on a thread of its own and waits for it at most `limit`: a
/// system service that hangs leaves that thread behind, never the caller.
template <class T>
class Bounded {
 public:
  // The detached thread holds its own share of the promise, so it can still deliver its value
  // after this object is gone. For the same reason `read` must not refer to anything on the
  // caller's stack. A future taken from a promise does not block when destroyed, unlike one from
  // std::async, so giving up really costs no more waiting.
  Bounded(std::function<Reading<T>()> read, std::string what)
      : what_(std::move(what)), promise_(std::make_shared<std::promise<Reading<T>>>()), future_(promise_->get_future()) {
    std::thread([promise = promise_, read = std::move(read)] { promise->set_value(read()); }).detach();
  }
  // Call it once: future_.get() moves the result out. The deadline is a point in time, not a span,
  // so several readers can share one. If it has already passed, a finished result is still
  // returned and an unfinished one becomes an error at once. The error text names kServiceLimit,
  // so the deadline should be derived from that.
  Reading<T> get(std::chrono::steady_clock::time_point deadline) {
    if (future_.wait_until(deadline) != std::future_status::ready) {
      return std::unexpected(say(Text::reason_no_answer, {what_, std::to_string(kServiceLimit.count())}));
    }
    return future_.get();
  }

 private:
  std::string what_;
  std::shared_ptr<std::promise<Reading<T>>> promise_;
  std::future<Reading<T>> future_;
};

// --- listeners -----------------------------------------------------------

template <class Table>
Reading<CHandle<Table, std::free>> tcp_table(ULONG family) {
  // Starting from "buffer too small" lets the loop run a first time. Each round asks for the size
  // with a null buffer, allocates it and asks for the rows. Only "too small" leads to another
  // round, three at most; a different error ends the loop and is reported below.
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < 3 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    DWORD size = 0;
    ::GetExtendedTcpTable(nullptr, &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    // The table is a header followed by as many rows as there are listeners, so it is allocated by
    // the byte count Windows gave, not by sizeof(Table). malloc pairs with the std::free in the
    // handle's type.
    CHandle<Table, std::free> table(static_cast<Table*>(std::malloc(size)));
    if (!table) return std::unexpected(say(Text::reason_no_memory));
    // The table may have grown in between: then ask again.
    result = ::GetExtendedTcpTable(table.get(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result == NO_ERROR) return table;
  }
  return std::unexpected(win32_error(family == AF_INET ? "GetExtendedTcpTable(IPv4)" : "GetExtendedTcpTable(IPv6)",
                                     result)
                             .message());
}

// `address` points to an in_addr or in6_addr in network byte order. The buffer has the IPv6
// length, which is enough for IPv4 as well.
std::string address_text(int family, const void* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(family, address, text, sizeof text) == nullptr) return "?";
  return text;
}

// The table keeps the port in the low 16 bits of the DWORD, in network order, and the upper bits
// may hold garbage, hence the cast before ntohs. Port 31400 is 0x7AA8: a little-endian PC reads
// the low word as 0xA87A, and ntohs turns it back. A port outside the node's range gives 0, which
// callers take as "skip this row".
std::uint16_t node_port(DWORD network_order) {
  const auto port = ::ntohs(static_cast<u_short>(network_order));
  return port >= kFirstNodePort && port <= kLastNodePort ? port : std::uint16_t{0};
}

// --- Windows Defender Firewall ---------------------------------------------

/// Whether the firewall's own settings say it is off for `type`: a stub that
/// answers "off" for everything (as Wine's does) must not read as "off".
bool settings_say_off(unsigned type) {
  // The local settings call the private profile "Standard"; group policy does not.
  const bool domain = type == kDomainProfile, home = type == kPrivateProfile;
  // The first key holds the PC's own settings, the second those of group policy. A zero in either
  // one is enough to confirm "off".
  const std::wstring keys[] = {
      std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\") +
          (domain ? L"DomainProfile" : home ? L"StandardProfile" : L"PublicProfile"),
      std::wstring(L"SOFTWARE\\Policies\\Microsoft\\WindowsFirewall\\") +
          (domain ? L"DomainProfile" : home ? L"PrivateProfile" : L"PublicProfile")};
  for (const std::wstring& key : keys) {
    DWORD value = 1;
    DWORD size = sizeof value;
    // A missing key or value fails the call and so confirms nothing. The 64-bit registry view is
    // asked for explicitly, so that a 32-bit build would not be redirected to another key.
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"EnableFirewall", RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY,
                       nullptr, &value, &size) == ERROR_SUCCESS &&
        value == 0) {
      return true;
    }
  }
  return false;
}

// All or nothing: the properties are read into locals first, and one that fails makes the whole
// rule an error, so a rule with default values in place of unread ones never reaches the
// judgement.
Reading<FirewallRule> read_rule(INetFwRule* rule) {
  FirewallRule out;
  auto name = bstr_text("INetFwRule::get_Name", [&](BSTR* text) { return rule->get_Name(text); });
  if (!name) return std::unexpected(name.error());
  VARIANT_BOOL enabled = VARIANT_FALSE;
  NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_IN;
  NET_FW_ACTION action = NET_FW_ACTION_ALLOW;
  LONG protocol = 0;
  LONG profiles = 0;
  if (HRESULT r = rule->get_Enabled(&enabled); FAILED(r)) return failed("get_Enabled", r);
  if (HRESULT r = rule->get_Direction(&direction); FAILED(r)) return failed("get_Direction", r);
  if (HRESULT r = rule->get_Action(&action); FAILED(r)) return failed("get_Action", r);
  if (HRESULT r = rule->get_Protocol(&protocol); FAILED(r)) return failed("get_Protocol", r);
  if (HRESULT r = rule->get_Profiles(&profiles); FAILED(r)) return failed("get_Profiles", r);
  auto ports = bstr_text("get_LocalPorts", [&](BSTR* text) { return rule->get_LocalPorts(text); });
  if (!ports) return std::unexpected(ports.error());
  auto application = bstr_text("get_ApplicationName", [&](BSTR* text) { return rule->get_ApplicationName(text); });
  if (!application) return std::unexpected(application.error());
  out.name = std::move(*name);
  out.enabled = enabled != VARIANT_FALSE;
  out.inbound = direction == NET_FW_RULE_DIR_IN;
  out.allow = action == NET_FW_ACTION_ALLOW;
  // Windows uses the protocol numbers of kProtocolTcp (6) and kProtocolAny (256) itself, so no
  // translation is needed. The same holds for the profile bits on the next line.
  out.protocol = static_cast<int>(protocol);
  out.profiles = static_cast<unsigned>(profiles);
  out.local_ports = std::move(*ports);
  out.application = std::move(*application);
  return out;
}

Reading<FirewallFacts> read_firewall() {
  // Declared first so that it is destroyed last, after the interface pointers below have been
  // released. This function runs on Bounded's thread, so the choice of apartment does not touch
  // the caller's.
  const ComApartment com(Apartment::multithreaded);
  if (FAILED(com.result())) return failed("CoInitializeEx", com.result());
  INetFwPolicy2* raw = nullptr;
  if (HRESULT r = ::CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwPolicy2),
                                     reinterpret_cast<void**>(&raw));
      FAILED(r)) {
    return failed("CoCreateInstance(NetFwPolicy2)", r);
  }
  const ComPtr<INetFwPolicy2> policy(raw);
  FirewallFacts facts;
  LONG active = 0;
  if (HRESULT r = policy->get_CurrentProfileTypes(&active); FAILED(r)) {
    return failed("INetFwPolicy2::get_CurrentProfileTypes", r);
  }
  facts.active_profiles = static_cast<unsigned>(active);
  // All three profiles are read, whether a network uses them now or not; active_profiles tells
  // which ones count. A PC on two networks can have several bits set there, for example 2 | 4 = 6
  // for private and public.
  for (const unsigned type : {kDomainProfile, kPrivateProfile, kPublicProfile}) {
    const auto profile_type = static_cast<NET_FW_PROFILE_TYPE2>(type);
    VARIANT_BOOL enabled = VARIANT_TRUE, block_all = VARIANT_FALSE;
    NET_FW_ACTION inbound = NET_FW_ACTION_BLOCK;
    if (HRESULT r = policy->get_FirewallEnabled(profile_type, &enabled); FAILED(r)) {
      return failed("INetFwPolicy2::get_FirewallEnabled", r);
    }
    if (HRESULT r = policy->get_BlockAllInboundTraffic(profile_type, &block_all); FAILED(r)) {
      return failed("INetFwPolicy2::get_BlockAllInboundTraffic", r);
    }
    if (HRESULT r = policy->get_DefaultInboundAction(profile_type, &inbound); FAILED(r)) {
      return failed("INetFwPolicy2::get_DefaultInboundAction", r);
    }
    // An "off" the registry does not confirm makes the whole firewall reading an error, even when
    // the profile is not active. An "on" is taken as it is.
    if (enabled == VARIANT_FALSE && !settings_say_off(type)) {
      return std::unexpected(say(Text::reason_off_unconfirmed));
    }
    facts.profiles.push_back({.type = type,
                              .enabled = enabled != VARIANT_FALSE,
                              .block_all_inbound = block_all != VARIANT_FALSE,
                              .default_inbound_allow = inbound == NET_FW_ACTION_ALLOW});
  }
  INetFwRules* raw_rules = nullptr;
  if (HRESULT r = policy->get_Rules(&raw_rules); FAILED(r)) return failed("INetFwPolicy2::get_Rules", r);
  const ComPtr<INetFwRules> rules(raw_rules);
  IUnknown* raw_enum = nullptr;
  // A success code with a null pointer would give failed() nothing to describe, so E_POINTER takes
  // its place.
  if (HRESULT r = rules->get__NewEnum(&raw_enum); FAILED(r) || raw_enum == nullptr) {
    return failed("INetFwRules::get__NewEnum", FAILED(r) ? r : E_POINTER);
  }
  const ComPtr<IUnknown> enum_unknown(raw_enum);
  IEnumVARIANT* raw_variants = nullptr;
  if (HRESULT r = enum_unknown->QueryInterface(__uuidof(IEnumVARIANT), reinterpret_cast<void**>(&raw_variants)); FAILED(r)) {
    return failed("QueryInterface(IEnumVARIANT)", r);
  }
  const ComPtr<IEnumVARIANT> variants(raw_variants);
  for (;;) {
    VARIANT item;
    ::VariantInit(&item);
    // Set up before Next fills the item, so the variant and the reference it holds are released on
    // each way out of the round: continue, break or return. The rule pointer taken from it below
    // has a reference of its own.
    const ClearedVariant cleared(&item);
    ULONG fetched = 0;
    const HRESULT r = variants->Next(1, &item, &fetched);
    if (FAILED(r)) return failed("IEnumVARIANT::Next", r);
    // The end of the list is S_FALSE, a success code, so the FAILED test above does not catch it.
    if (r != S_OK || fetched == 0) break;
    // An item that is not a rule object is passed over, while a rule that cannot be read fails the
    // whole reading further down. A block rule dropped silently could otherwise turn the verdict.
    if (item.vt != VT_DISPATCH || item.pdispVal == nullptr) continue;
    INetFwRule* raw_rule = nullptr;
    if (FAILED(item.pdispVal->QueryInterface(__uuidof(INetFwRule), reinterpret_cast<void**>(&raw_rule)))) continue;
    const ComPtr<INetFwRule> rule(raw_rule);
    auto read = read_rule(rule.get());
    if (!read) return std::unexpected(read.error());
    facts.rules.push_back(std::move(*read));
  }
  return facts;
}

// --- Security Center -----------------------------------------------------

/// Hands `read` the property `name` of `object` when it has the type `type`.
template <class Read>
void read_property(IWbemClassObject* object, const wchar_t* name, VARTYPE type, Read read) {
  // A property that is missing, null or of another type is no error: `read` is not called and the
  // field keeps its default. The value is cleared on return, so `read` must copy what it needs
  // rather than keep the pointer.
  VARIANT value;
  ::VariantInit(&value);
  const ClearedVariant cleared(&value);
  if (SUCCEEDED(object->Get(name, 0, &value, nullptr, nullptr)) && value.vt == type) read(value);
}

Reading<std::vector<SecurityProduct>> read_security_products() {
  const ComApartment com(Apartment::multithreaded);
  if (FAILED(com.result())) return failed("CoInitializeEx", com.result());
  IWbemLocator* raw_locator = nullptr;
  if (HRESULT r = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                     reinterpret_cast<void**>(&raw_locator));
      FAILED(r)) {
    return failed("CoCreateInstance(WbemLocator)", r);
  }
  const ComPtr<IWbemLocator> locator(raw_locator);
  IWbemServices* raw_services = nullptr;
  const Bstr space(::SysAllocString(L"ROOT\\SecurityCenter2"));
  // The flag caps the connection attempt, but at minutes rather than at kServiceLimit. The caller
  // is kept from waiting that long by Bounded, not by this call.
  const HRESULT connected = locator->ConnectServer(space.get(), nullptr, nullptr, nullptr,
                                                   WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, nullptr, &raw_services);
  // Windows Server has no Security Center: then its namespace is missing.
  if (FAILED(connected)) return failed("ConnectServer(ROOT\\SecurityCenter2)", connected);
  const ComPtr<IWbemServices> services(raw_services);
  // WMI carries out calls under the identity of the client, so the proxy has to allow
  // impersonation. Without this, the queries below can be refused although the connection
  // succeeded.
  if (HRESULT r = ::CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                      RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
      FAILED(r)) {
    return failed("CoSetProxyBlanket", r);
  }
  std::vector<SecurityProduct> products;
  for (const bool firewall : {true, false}) {
    const Bstr language(::SysAllocString(L"WQL"));
    const Bstr query(
        ::SysAllocString(firewall ? L"SELECT displayName, productState, pathToSignedProductExe FROM FirewallProduct"
                                  : L"SELECT displayName, productState, pathToSignedProductExe FROM AntiVirusProduct"));
    IEnumWbemClassObject* raw_found = nullptr;
    // With these flags the call returns before the query has run, so an error in the query itself
    // may only show up in Next.
    const HRESULT asked = services->ExecQuery(language.get(), query.get(),
                                              WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &raw_found);
    if (FAILED(asked)) return failed(firewall ? "ExecQuery(FirewallProduct)" : "ExecQuery(AntiVirusProduct)", asked);
    const ComPtr<IEnumWbemClassObject> found(raw_found);
    for (;;) {
      IWbemClassObject* raw_object = nullptr;
      ULONG count = 0;
      // The limit of 2000 ms applies to each object, not to the whole list. A timeout is a success
      // code with a count of 0, so it must be tested before the count, or a slow service would
      // look like the end of the list and products would go missing unnoticed.
      const HRESULT r = found->Next(static_cast<LONG>(std::chrono::milliseconds(kServiceLimit).count()), 1, &raw_object, &count);
      if (r == WBEM_S_TIMEDOUT) return std::unexpected(say(Text::reason_products_late));
      if (FAILED(r)) return failed("IEnumWbemClassObject::Next", r);
      if (count == 0) break;
      const ComPtr<IWbemClassObject> object(raw_object);
      SecurityProduct product;
      product.firewall = firewall;
      read_property(object.get(), L"displayName", VT_BSTR,
                    [&](const VARIANT& v) { product.name = to_utf8(v.bstrVal); });
      read_property(object.get(), L"productState", VT_I4,
                    [&](const VARIANT& v) { product.state = static_cast<std::uint32_t>(v.lVal); });
      read_property(object.get(), L"pathToSignedProductExe", VT_BSTR,
                    [&](const VARIANT& v) { product.path = to_utf8(v.bstrVal); });
      products.push_back(std::move(product));
    }
  }
  return products;
}

// --- power plan ----------------------------------------------------------

Reading<PowerFacts> read_power() {
  // Without an active plan there is nothing to read and the whole reading fails. A single value
  // that cannot be read only leaves its own field empty.
  PowerFacts facts;
  GUID* scheme = nullptr;
  if (const DWORD r = ::PowerGetActiveScheme(nullptr, &scheme); r != ERROR_SUCCESS) {
    return std::unexpected(win32_error("PowerGetActiveScheme", r).message());
  }
  // Windows allocates the GUID and the caller has to free it. `scheme` stays in use in the lambda
  // below, so this owner must outlive the calls to it.
  const LocalMemory<GUID> owned(scheme);
  // Reads one timeout in seconds for mains or battery power. When several reads fail, `unread`
  // keeps the reason of the last one.
  const auto read = [&](bool mains, const GUID& setting) -> std::optional<std::uint32_t> {
    DWORD value = 0;
    const DWORD r = mains ? ::PowerReadACValueIndex(nullptr, scheme, &GUID_SLEEP_SUBGROUP, &setting, &value)
                          : ::PowerReadDCValueIndex(nullptr, scheme, &GUID_SLEEP_SUBGROUP, &setting, &value);
    if (r != ERROR_SUCCESS) {
      facts.unread = win32_error(mains ? "PowerReadACValueIndex" : "PowerReadDCValueIndex", r).message();
      return std::nullopt;
    }
    return value;
  };
  facts.ac_sleep = read(true, GUID_STANDBY_TIMEOUT);
  facts.dc_sleep = read(false, GUID_STANDBY_TIMEOUT);
  facts.ac_hibernate = read(true, GUID_HIBERNATE_TIMEOUT);
  facts.dc_hibernate = read(false, GUID_HIBERNATE_TIMEOUT);
  // has_battery stays empty when the call fails or the flag is 255. That value must be ruled out
  // first, since it contains bit 128 and would read as "no battery". A flag of 9, high and
  // charging, has no bit 128 and gives true.
  SYSTEM_POWER_STATUS status{};
  // 128: no system battery; 255: unknown.
  if (::GetSystemPowerStatus(&status) && status.BatteryFlag != 255) facts.has_battery = (status.BatteryFlag & 128) == 0;
  return facts;
}

// --- pending restart -------------------------------------------------------

/// Whether `key` exists under HKLM; an error when it cannot be told.
Reading<bool> key_exists(const wchar_t* key) {
  // The handle stays null when the open fails. Only "not found" counts as absent: a refused
  // access, for example, is returned as an error, so it cannot pass for "no restart pending".
  HKEY handle = nullptr;
  const LSTATUS r = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_64KEY, &handle);
  const RegistryKey owned(handle);
  if (r == ERROR_SUCCESS) return true;
  if (r == ERROR_FILE_NOT_FOUND) return false;
  return std::unexpected(win32_error("RegOpenKeyExW(" + to_utf8(key) + ")", static_cast<DWORD>(r)).message());
}

Reading<RestartFacts> read_restart() {
  constexpr const wchar_t* kUpdate = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update";
  constexpr const wchar_t* kServicing = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing";
  // Their flags are keys that come and go below these, which every Windows
  // has: without them, a missing flag says nothing.
  for (const wchar_t* parent : {kUpdate, kServicing}) {
    auto exists = key_exists(parent);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return std::unexpected(say(Text::reason_key_missing, {"HKLM\\" + to_utf8(parent)}));
  }
  // The joined path is a temporary that lives until the end of the statement, long enough for
  // key_exists to use its c_str().
  auto update = key_exists((std::wstring(kUpdate) + L"\\RebootRequired").c_str());
  if (!update) return std::unexpected(update.error());
  auto servicing = key_exists((std::wstring(kServicing) + L"\\RebootPending").c_str());
  if (!servicing) return std::unexpected(servicing.error());
  return RestartFacts{.windows_update = *update, .component_servicing = *servicing};
}

// --- Docker ----------------------------------------------------------------

Reading<EnginePipe> open_pipe(const wchar_t* name) {
  // The second attempt is for a busy pipe: all its instances are taken, so WaitNamedPipeW waits up
  // to a second for one to come free. Another client may take that one first, and then the pipe is
  // reported as staying busy after the second try.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const UniqueHandle pipe(
        ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    // Being able to open the pipe is all that "answers" stands for here: nothing is sent to the
    // engine, and the handle is closed again on return.
    if (pipe) return EnginePipe::answers;
    // Fetched at once, before another call can overwrite it. The error text below uses this value
    // too, so it names the failure to open even when it was the wait that gave up.
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return EnginePipe::absent;
    if (err == ERROR_ACCESS_DENIED) return EnginePipe::denied;
    if (err != ERROR_PIPE_BUSY || !::WaitNamedPipeW(name, 1000)) {
      return std::unexpected(win32_error("CreateFileW(" + to_utf8(name) + ")", err).message());
    }
  }
  return std::unexpected(say(Text::reason_stays_busy, {to_utf8(name)}));
}

/// Docker Desktop's engine pipes: the older name and the one of Docker Desktop 4.x.
Reading<EnginePipe> engine_pipe() {
  // The first pipe that answers settles it. Otherwise a refusal or an error outweighs "absent",
  // whichever name it came from: denied on the first and absent on the second gives denied. If
  // both names give a refusal or an error, the second one's is kept.
  Reading<EnginePipe> seen = EnginePipe::absent;
  for (const wchar_t* name : {L"\\\\.\\pipe\\docker_engine", L"\\\\.\\pipe\\dockerDesktopLinuxEngine"}) {
    auto pipe = open_pipe(name);
    if (pipe && *pipe == EnginePipe::answers) return pipe;
    if (!pipe || *pipe == EnginePipe::denied) seen = pipe;
  }
  return seen;
}

Reading<GroupMembership> docker_users_membership() {
  // This size holds any SID, so no first call to ask for the length is needed. The domain name is
  // not used afterwards, but the lookup fails without room for it.
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof sid;
  wchar_t domain[256];
  DWORD domain_size = static_cast<DWORD>(std::size(domain));
  SID_NAME_USE use{};
  if (!::LookupAccountNameW(nullptr, L"docker-users", sid, &sid_size, domain, &domain_size, &use)) {
    const DWORD err = ::GetLastError();
    // No such group is an answer of its own, not a failure to read.
    if (err == ERROR_NONE_MAPPED) return GroupMembership::no_group;
    return std::unexpected(win32_error("LookupAccountNameW(docker-users)", err).message());
  }
  BOOL member = FALSE;
  // A null token means the one this thread runs under. Windows fills in a token's groups at
  // sign-in, so a user added to docker-users since then still counts as not_member until the next
  // sign-in.
  if (!::CheckTokenMembership(nullptr, sid, &member)) {
    return std::unexpected(win32_error("CheckTokenMembership", ::GetLastError()).message());
  }
  return member ? GroupMembership::member : GroupMembership::not_member;
}

// Either sign is enough: a path from findDocker(), or a file that exists at dockerDesktopPath(). A
// path whose attributes cannot be read, for whatever reason, counts as not there.
bool docker_desktop_installed() {
  if (!probe::findDocker().empty()) return true;
  return ::GetFileAttributesW(paths::from_utf8(probe::dockerDesktopPath()).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// --- WSL -------------------------------------------------------------------

WslFacts read_wsl() {
  WslFacts facts;
  // Of PF_VIRT_FIRMWARE_ENABLED only "on" is sure: a running hypervisor
  // hides the flag, which judge_wsl weighs.
  facts.virtualization_firmware = ::IsProcessorFeaturePresent(PF_VIRT_FIRMWARE_ENABLED) != FALSE;
  const auto wsl = process::look_path("wsl", process::Lookup::programs);
  if (!wsl) {
    facts.state = WslState::missing;
    return facts;
  }
  // Its text is localized (and UTF-16 unless told otherwise): only the exit
  // status is read.
  ::SetEnvironmentVariableW(L"WSL_UTF8", L"1");
  auto [ctx, cancel] = Context::with_timeout(Context::background(), kWslLimit);
  const std::string args[] = {"--status"};
  const process::Completion done = process::run(ctx, *wsl, args, process::Capture::none);
  // The order of these tests matters. The expired limit is asked about before the error text, so a
  // run that was cut off is reported as a timeout whatever its error says.
  if (!done.error) {
    facts.state = WslState::works;
  } else if (ctx.err()) {
    facts.state = std::unexpected(say(Text::reason_wsl_timeout, {std::to_string(kWslLimit / std::chrono::seconds(1))}));
  } else if (done.error->message().starts_with("exit status")) {
    // This relies on the wording of process::run's error: text starting with "exit status" means
    // that wsl.exe ran and ended with a failure. Other errors say nothing about WSL's state, so
    // they become an unread fact instead of `failed`.
    facts.state = WslState::failed;
    facts.exit_text = done.error->message();
  } else {
    facts.state = std::unexpected("wsl --status: " + done.error->message());
  }
  return facts;
}

}  // namespace

// Both address families must be readable, or the whole result is an error: with half a list, a
// port that does have a listener could look silent. A program listening on both families appears
// once for each.
Reading<std::vector<Listener>> node_port_listeners() {
  std::vector<Listener> listeners;
  auto v4 = tcp_table<MIB_TCPTABLE_OWNER_PID>(AF_INET);
  if (!v4) return std::unexpected(v4.error());
  for (DWORD i = 0; i < (*v4)->dwNumEntries; ++i) {
    const auto& row = (*v4)->table[i];
    if (const auto port = node_port(row.dwLocalPort)) {
      in_addr address{};
      // The table already holds the address in network order, which is what in_addr expects, so it
      // is copied without conversion.
      address.s_addr = row.dwLocalAddr;
      listeners.push_back({port, address_text(AF_INET, &address)});
    }
  }
  auto v6 = tcp_table<MIB_TCP6TABLE_OWNER_PID>(AF_INET6);
  if (!v6) return std::unexpected(v6.error());
  for (DWORD i = 0; i < (*v6)->dwNumEntries; ++i) {
    const auto& row = (*v6)->table[i];
    if (const auto port = node_port(row.dwLocalPort)) listeners.push_back({port, address_text(AF_INET6, row.ucLocalAddr)});
  }
  return listeners;
}

NodeFacts read_node_facts() {
  // The two that go through system services run side by side, each on its
  // own thread, so that one that hangs costs its limit once.
  Bounded<FirewallFacts> firewall(read_firewall, std::string(text(Text::unread_firewall)));
  Bounded<std::vector<SecurityProduct>> products(read_security_products, std::string(text(Text::unread_security_center)));
  // One deadline for both threads, taken once they have started. The work below uses up the same
  // time: if it takes 0.5 s and both readers hang, the first get() waits about 1.5 s and the
  // second not at all.
  const auto deadline = std::chrono::steady_clock::now() + kServiceLimit;
  NodeFacts facts;
  facts.listeners = node_port_listeners();
  facts.power = read_power();
  facts.restart = read_restart();
  facts.docker = {.desktop_installed = docker_desktop_installed(),
                  .pipe = engine_pipe(),
                  .docker_users = docker_users_membership()};
  // This can take longer than the shared deadline, as kWslLimit is 5 s. That does no harm to the
  // two readers, which have then had more time, and get() still hands over what is ready.
  facts.wsl = read_wsl();
  facts.firewall = firewall.get(deadline);
  facts.security_products = products.get(deadline);
  return facts;
}

}  // namespace tallowmere::launcher
