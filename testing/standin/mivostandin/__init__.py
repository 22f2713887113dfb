"""Local stand-in services of the document library's tests.

One HTTPS server (https_server) carries every stand-in service; each service
is a module of its own (config_service: the configuration host, doc_service:
the document service) that answers the paths it owns and the control commands
it understands. The entry point is
mivo_standin.py beside this package.

A service is an object with
  handle(request) -> https_server.Reply, or None for a path it does not own
  command(words, line) -> answer text, or None for a command it does not know
and is added to the list that mivo_standin.py gives the server. The file
server and object storage come as further modules.
"""
