"""Reports sent to a results server, with retries. May import core and inputs."""
