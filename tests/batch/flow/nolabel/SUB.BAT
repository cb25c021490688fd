goto NoSuchLabel
echo never>SUB.TXT
