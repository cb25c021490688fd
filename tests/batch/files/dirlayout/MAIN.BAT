@echo off
md OUT
md SUB
md SUB\DEEP
echo hello world>A.TXT
echo second>B.DAT
echo 1234567890>NOEXT
echo x>SUB\F.TXT
echo yy>SUB\DEEP\G.TXT
dir >OUT\PLAIN.LST
dir /b >OUT\BARE.LST
dir /w >OUT\WIDE.LST
dir /l /b >OUT\LOWER.LST
dir /a:d >OUT\ADIRS.LST
dir /a-d/b >OUT\AFILES.LST
dir /o >OUT\ORDER.LST
dir /o:-s /b >OUT\OSIZE.LST
dir /oe /b >OUT\OEXT.LST
dir SUB /s >OUT\TREE.LST
dir SUB /s /b >OUT\TREEB.LST
dir SUB\*.TXT >OUT\SUBTXT.LST
dir *. /b >OUT\NOEXT.LST
dir A >OUT\NAME.LST
dir NOSUCH.* >OUT\NONE.LST
dir /p >OUT\PAGED.LST
set DIRCMD=/B /O-N
dir >OUT\DIRCMD.LST
dir /-b /w >OUT\NOTBARE.LST
dir /x >OUT\BADSW.LST
