goto nowhere >E12.TXT
