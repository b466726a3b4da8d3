// A broken dialler for tests: it has the tunnel-IP export but neither dial nor hang-up.
extern "C" __attribute__((visibility("default"))) const char* VPN_IP() {
    return "";
}
