echo sub>SUB.TXT
exit
echo never>NEVER.TXT
