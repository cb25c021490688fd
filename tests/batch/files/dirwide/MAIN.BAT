@echo off
md SUB
echo 1>A.TXT
echo 2>B.TXT
echo 3>C.TXT
echo 4>D.TXT
echo 5>LONGNAME.EXT
dir /w >WIDE.LST
