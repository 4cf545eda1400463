// Probe records and operations; filled in by the probe module.
