@echo off
md SUB
echo hello world>A.TXT
echo second>B.DAT
echo x>SUB\F.TXT
dir >DIR1.LST
dir *.TXT >DIR2.LST
dir SUB >DIR3.LST
dir SUB\*.TXT >DIR4.LST
