"""Local stand-in services of the document library's tests.

One HTTPS server (https_server) carries every stand-in service; each service
is a module of its own (config_service: the configuration host) that answers
the paths it owns and the control commands it understands. The entry point is
mivo_standin.py beside this package.
"""
