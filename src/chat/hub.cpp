// filled in by the chat module
