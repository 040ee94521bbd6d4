#pragma once

// The network check's own thread: it looks at the listener, the addresses, the whitelist
// and the firewalls at a start, at a manual start and whenever the addresses change, says
// what it found in the log and the window's check line, and says once when no phone has
// connected within a while of a start. Every ask of the system runs on a thread of its
// own with a time limit, so neither the window nor a worker ever waits for it.

namespace app {

/// Window thread, after the server was started (at startup or by hand): checks now and
/// arms the silence notice. Starts the thread on first use.
void CheckNetworkAfterStart();

/// Window thread (the button): asks for the firewall rule, then checks again.
void RequestFirewallRule();

/// At exit: tells the thread to end, without waiting (a probe may still be running).
void StopNetworkWatch();

/// Seconds after a start before the silence notice: 180, or LANXFER_SILENCE_SECONDS.
int SilenceSeconds();

}  // namespace app
