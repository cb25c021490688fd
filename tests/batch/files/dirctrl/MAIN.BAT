@echo off
md OUT
echo x>A[2JB.TXT
dir /b >OUT\BARE.LST
dir /w >OUT\WIDE.LST
dir A* >OUT\PLAIN.LST
dir /b A*
