"""Local stand-in of the cloud service the sync client talks to.

One aiohttp server answers every cloud face on one port: the GraphQL API,
the Cognito identity provider and its OAuth2 token endpoint, presigned
storage URLs and the AppSync Events WebSocket.  See README.md.
"""
