// The host UTF-8 system-call layer.
